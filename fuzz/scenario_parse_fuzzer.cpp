// Any bytes as a scenario file. The reader never crashes and reports each
// problem at a line of the text; a scenario it accepts, written out again,
// reads back without a problem and writes out to the same text.
#include <algorithm>
#include <string>

#include "fuzz/support.h"
#include "host/sim/scenario.h"

namespace {

constexpr const char* kFile = "fuzz.scn";

int lineCount(std::string_view text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1; }

void checkDiagnostics(const vh::ScenarioParse& parsed, std::string_view text) {
    const int lines = lineCount(text);
    for (const vh::Diagnostic& d : parsed.diagnostics) {
        if (d.file != kFile || d.message.empty()) vf::finding("a diagnostic without its file or message", {d}, text);
        if (d.line < 1 || d.line > lines) vf::finding("a diagnostic at a line the text does not have", {d}, text);
    }
}

// The scenario as a save writes it, its vessels' state lines as read.
std::string written(const vh::Scenario& scenario) {
    std::vector<vh::SavedVessel> vessels;
    for (const vh::ScenarioVessel& v : scenario.vessels) vessels.push_back({v.name, v.className, v.state.lines});
    return vh::formatScenario(scenario.description, scenario.environment, vessels, scenario.events);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = vf::asText(data, size);
    const vh::ScenarioParse parsed = vh::parseScenario(text, kFile);
    checkDiagnostics(parsed, text);
    if (!parsed.ok()) return 0;

    const std::string first = written(parsed.scenario);
    const vh::ScenarioParse again = vh::parseScenario(first, kFile);
    if (!again.ok()) vf::finding("an accepted scenario, written out, does not read back", again.diagnostics, first);
    const std::string second = written(again.scenario);
    if (second != first) vf::finding("an accepted scenario, written out twice, changes", {}, first, second);
    return 0;
}
