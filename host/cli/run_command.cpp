// Placeholder until the run command lands.
#include "host/cli/commands.h"

namespace vh::cli {

void addRunCommand(CLI::App&, int&) {}

}  // namespace vh::cli
