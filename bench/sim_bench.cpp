// Frames per second of the jettison demo and of fleets of carriers, each
// with six domes on its mounts, through the real modules, journal off.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include <memory>
#include <string>

#include "host/sim/demo_scenario.h"
#include "host/sim/scenario.h"
#include "host/sim/scenario_load.h"
#include "host/sim/simulation.h"

namespace {

// With --benchmark_repetitions, the fastest repetition too: on a shared
// machine the minimum is the figure least disturbed by others.
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

struct World {
    std::unique_ptr<vh::Host> host;
    vh::Scenario scenario;
    std::unique_ptr<vh::Simulation> sim;
};

World load(std::string_view text) {
    World world;
    vh::HostOptions options;
    options.moduleDirectories = {VESSEL_SHIPPED_MODULE_DIR};
    options.journal = false;
    world.host = std::make_unique<vh::Host>(options);
    vh::ScenarioParse parsed = vh::parseScenario(text, "bench.scn");
    if (!parsed.ok()) throw std::runtime_error(parsed.diagnostics.front().text());
    world.scenario = std::move(parsed.scenario);
    const auto problems = vh::loadScenario(*world.host, world.scenario);
    if (!problems.empty()) throw std::runtime_error(problems.front().text());
    world.sim = std::make_unique<vh::Simulation>(*world.host, world.scenario.environment, world.scenario.events);
    return world;
}

// Carriers 2 km apart, each with the demo's six domes on its mounts.
std::string fleet(int carriers) {
    static constexpr const char* kDomes[] = {"TSDome1", "TSDome2", "TSDome3", "TSDome1", "TSDome3", "TSDome2"};
    std::string text = "BEGIN_SHIPS\n";
    for (int c = 0; c < carriers; ++c) {
        const std::string name = "C" + std::to_string(c);
        text += name + ":Tamsorel\n  POS " + std::to_string(2000 * c) + " 0 0\nEND\n";
        for (int d = 0; d < 6; ++d)
            text += name + "D" + std::to_string(d + 1) + ":" + kDomes[d] + "\n  ATTACHED 0:" + std::to_string(d) +
                    "," + name + "\nEND\n";
    }
    return text + "END_SHIPS\n";
}

void reportFrames(benchmark::State& state, std::int64_t frames, std::int64_t vessels) {
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    state.counters["vessels"] = static_cast<double>(vessels);
    // Time per vessel-frame: the inverse of this rate.
    state.counters["vessel-frames/s"] =
        benchmark::Counter(static_cast<double>(frames * vessels), benchmark::Counter::kIsRate);
}

// The whole demo, key presses to the last deletion; loading not timed.
void BM_DemoWholeRun(benchmark::State& state) {
    std::int64_t frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        World world = load(vh::kDemoScenario);
        state.ResumeTiming();
        while (!world.sim->finished()) world.sim->step();
        frames += static_cast<std::int64_t>(world.sim->frames());
        state.PauseTiming();
        world = World{};
        state.ResumeTiming();
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DemoWholeRun)->ComputeStatistics("min", fastest)->Unit(benchmark::kMillisecond);

// Steady frames of `carriers` carriers with all their domes on the mounts;
// one iteration is one frame. 1 carrier is the demo before its first key.
void BM_FleetFrame(benchmark::State& state) {
    const int carriers = static_cast<int>(state.range(0));
    World world = load(carriers == 1 ? std::string(vh::kDemoScenario.substr(0, vh::kDemoScenario.find("BEGIN_EVENTS")))
                                     : fleet(carriers));
    for (int i = 0; i < 10; ++i) world.sim->step();
    for (auto _ : state) world.sim->step();
    reportFrames(state, static_cast<std::int64_t>(state.iterations()), 7 * carriers);
}
BENCHMARK(BM_FleetFrame)->ComputeStatistics("min", fastest)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
