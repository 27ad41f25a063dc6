// Host-side objects behind the file and status handles of scenario state.
// Internal to the host core.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/core/records.h"
#include "host/core/state.h"

namespace vh {

class Host;

namespace detail {
// The host whose module call runs on this thread (Host::current()). The host
// library is linked at start-up, never opened later, so the cheapest
// thread-local model holds.
[[gnu::tls_model("initial-exec")]] extern thread_local constinit Host* currentHost;
}  // namespace detail

// Hands one vessel's block to the module line by line.
class ScenarioReader {
public:
    explicit ScenarioReader(const ScenarioBlock& block) : source(block) {}
    // The next line in a buffer the caller may modify, or null at the end.
    char* next();
    // The file line of the line last handed out (0 if unknown).
    int currentLine() const;

private:
    const ScenarioBlock& source;
    std::size_t position = 0;
    std::string buffer;
};

// Collects the lines of one vessel's saved block.
class ScenarioWriter {
public:
    void line(std::string text) { lines.push_back(std::move(text)); }
    std::vector<std::string> lines;
};

// The status record passed through ovcLoadStateEx to the default parser.
struct ParseStatus {
    const ScenarioReader* reader = nullptr;
    std::string file;
    std::vector<Diagnostic> diagnostics;
};

// Whether the host accepts this attitude-thruster mode for the vessel: off
// always, rotation with a rotation group, translation with a translation group.
bool attitudeModeAvailable(const VesselRecord& vessel, int mode);

// The host's default parser for one scenario line of a vessel.
void parseDefaultStateLine(VesselRecord& vessel, std::string_view line, ParseStatus& status);
// The host's default keys for one vessel, in the order the parser reads them.
void writeDefaultState(const Host& host, const VesselRecord& vessel, ScenarioWriter& writer);

}  // namespace vh
