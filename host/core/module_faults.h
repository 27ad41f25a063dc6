// A module that ends the process from inside one of its calls, and the text
// of a module's fault. Internal to the host core.
#pragma once

#include <string>

#include "host/core/host.h"

namespace vh {

// Writes "vessel-host: message" on stderr, tells the process-end hook, and
// ends the process with status 1.
[[noreturn]] void endProcessForModule(const char* module, const std::string& message);

// Once per process: exit() and quick_exit() inside a module call, and an
// exception std::terminate stops inside a module, end the process through
// endProcessForModule.
void watchForExitInModules();

}  // namespace vh
