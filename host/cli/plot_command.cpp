// Placeholder until the plot command lands.
#include "host/cli/commands.h"

namespace vh::cli {

void addPlotCommand(CLI::App&, int&) {}

}  // namespace vh::cli
