// Any bytes as a scenario, through the whole life of a run: the scenario the
// reader accepts is loaded into a host with the built modules, run for a few
// frames and saved. The saved text must read back and load without a problem,
// and the host it loads into must save the same text again.
//
// Same text, with one allowance: attitudes are saved as angles in degrees,
// which carry a rotation to about the last digit, and a child riding on a
// parent is placed anew from the parent's attitude when it is loaded. So a
// number may come back a few units in its last digits, and an attitude's
// angle a whole turn apart; every word that is not a number, and every line,
// must come back exactly. With the environment variable VESSEL_FUZZ_EXACT
// set, any difference is a finding.
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "fuzz/support.h"
#include "host/core/host.h"
#include "host/sim/scenario.h"
#include "host/sim/scenario_load.h"
#include "host/sim/simulation.h"
#include "host/sim/text.h"

namespace {

// Enough frames for a key to release a dome, a flare to light and, with a
// longer frame, a dome to delete itself; few enough to keep inputs fast.
constexpr std::uint64_t kMaxFrames = 200;

constexpr const char* kShippedModules[] = {"Tamsorel", "TSDome1", "TSDome2", "TSDome3"};

// Each host opens and closes its modules. Holding every shipped module open
// for the whole process keeps one copy of each mapped, so libFuzzer sees the
// same coverage counters from the first input to the last.
void holdShippedModules() {
    for (const char* name : kShippedModules) {
        const std::string file = (vh::shippedModuleDirectory() / (std::string(name) + vh::moduleSuffix())).string();
        if (dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL) == nullptr) {
            std::fprintf(stderr, "cannot open the module %s: %s\n", file.c_str(), dlerror());
            std::abort();
        }
    }
}

// Relative to the larger of the two numbers, and absolute below 1.
constexpr double kLastDigits = 1e-12;

bool closeNumbers(double x, double y) {
    return std::fabs(x - y) <= kLastDigits * std::max({1.0, std::fabs(x), std::fabs(y)});
}

// Numbers to their last digits; an attitude's angles also a turn apart (an
// angle of 180 degrees may come back as -180).
bool sameNumber(std::string_view key, std::string_view a, std::string_view b) {
    const auto x = vh::text::parseNumber(a);
    const auto y = vh::text::parseNumber(b);
    if (!x || !y) return false;
    if (closeNumbers(*x, *y)) return true;
    return key == "AROT" && (closeNumbers(*x + 360.0, *y) || closeNumbers(*x - 360.0, *y));
}

std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string_view::npos; start = end + 1)
        out.push_back(text.substr(start, end - start));
    out.push_back(text.substr(start));
    return out;
}

// The same lines, word for word, numbers to their last digits.
bool sameSave(std::string_view saved, std::string_view again) {
    if (saved == again) return true;
    static const bool exact = std::getenv("VESSEL_FUZZ_EXACT") != nullptr;
    if (exact) return false;
    const auto a = lines(saved);
    const auto b = lines(again);
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto wa = vh::text::words(a[i]);
        const auto wb = vh::text::words(b[i]);
        if (wa.size() != wb.size()) return false;
        for (std::size_t w = 0; w < wa.size(); ++w)
            if (wa[w] != wb[w] && !sameNumber(wa[0], wa[w], wb[w])) return false;
    }
    return true;
}

// Loads, runs and saves; empty when the host refuses the scenario or the
// run stops on a state that a save could not hold (no longer finite, or
// beyond the limits a scenario holds), clean outcomes for made-up input.
std::string runAndSave(const vh::Scenario& scenario) {
    vh::Host host;
    if (!vh::loadScenario(host, scenario).empty()) return {};
    vh::Simulation sim(host, scenario.environment, scenario.events);
    try {
        while (sim.frames() < kMaxFrames && !sim.finished()) sim.step();
    } catch (const vh::RunawayState&) {
        return {};
    }
    const vh::Environment now = sim.environmentNow();
    return vh::saveScenarioText(host, scenario.description, now, sim.remainingEvents());
}

void checkSaveReloads(const std::string& saved) {
    const vh::ScenarioParse reread = vh::parseScenario(saved, "fuzz-saved.scn");
    if (!reread.ok()) vf::finding("the saved scenario does not read back", reread.diagnostics, saved);
    const vh::Scenario& scenario = reread.scenario;
    vh::Host host;
    const std::vector<vh::Diagnostic> problems = vh::loadScenario(host, scenario);
    if (!problems.empty()) vf::finding("the saved scenario does not load", problems, saved);
    const std::string resaved = vh::saveScenarioText(host, scenario.description, scenario.environment, scenario.events);
    if (!sameSave(saved, resaved)) vf::finding("the saved scenario, loaded and saved again, changes", {}, saved, resaved);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    holdShippedModules();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const vh::ScenarioParse parsed = vh::parseScenario(vf::asText(data, size), "fuzz.scn");
    if (!parsed.ok()) return 0;
    try {
        const std::string saved = runAndSave(parsed.scenario);
        if (!saved.empty()) checkSaveReloads(saved);
    } catch (const std::exception& e) {
        vf::finding(std::string("the host threw: ") + e.what());
    }
    return 0;
}
