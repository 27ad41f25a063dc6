/*
 * Sets up hosts that find both module directories, cuts one vessel's calls out of a journal, and
 * runs shell commands for tests of the built program.
 */
#include "tests/support/host_fixture.h"

#include <array>
#include <cstdio>
#include <sys/wait.h>

namespace vt {

std::unique_ptr<vh::Host> makeHost(bool journal) {
    vh::HostOptions options;
    options.moduleDirectories = {kShippedModuleDir, kTestModuleDir};
    options.journal = journal;
    return std::make_unique<vh::Host>(options);
}

std::vector<std::string> callsOf(const vh::Host& host, vh::VesselId vessel, std::size_t from) {
    std::vector<std::string> all = host.journal().lines(vessel);
    // A start at or past the end gives no lines and keeps the iterator below within range.
    if (from >= all.size()) return {};
    return {all.begin() + static_cast<std::ptrdiff_t>(from), all.end()};
}

CommandResult runCommand(const std::string& command) {
    CommandResult result;
    FILE* pipe = popen(command.c_str(), "r");
    // The status stays -1, which no finished command gives.
    if (pipe == nullptr) return result;
    std::array<char, 4096> buffer{};
    std::size_t n = 0;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.out.append(buffer.data(), n);
    const int status = pclose(pipe);
    // Death by a signal is reported as shells do: signal 11 gives 139.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

}  // namespace vt
