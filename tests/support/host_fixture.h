// Shared set-up for tests that load built modules through the host.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "frame/host/keys.h"
#include "host/core/host.h"

namespace vt {

inline constexpr const char* kTestModuleDir = VESSEL_TEST_MODULE_DIR;
inline constexpr const char* kShippedModuleDir = VESSEL_SHIPPED_MODULE_DIR;
inline constexpr const char* kHostExe = VESSEL_HOST_EXE;
inline constexpr const char* kSourceDir = VESSEL_SOURCE_DIR;

// A host that finds the shipped modules and the test modules; journal on.
std::unique_ptr<vh::Host> makeHost(bool journal = true);

// The journal lines of one vessel, from index `from` on.
std::vector<std::string> callsOf(const vh::Host& host, vh::VesselId vessel, std::size_t from = 0);

// Runs a command, capturing stdout and the exit status.
struct CommandResult {
    int status = -1;
    std::string out;
};
CommandResult runCommand(const std::string& command);

}  // namespace vt
