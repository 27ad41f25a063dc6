// Placeholder until the validate command lands.
#include "host/cli/commands.h"

namespace vh::cli {

void addValidateCommand(CLI::App&, int&) {}

}  // namespace vh::cli
