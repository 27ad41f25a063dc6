// The live run's costs: a fleet flown in real time by the session (does it
// keep up?), the display work on the simulation's thread (the snapshot), the
// frame message and its bytes per vessel (a recording's are record_bench's).
// Fleets of carriers, each with six domes on its mounts, through
// the real modules, journal off.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/fleet.h"
#include "host/fly/frame_writer.h"
#include "host/fly/messages.h"
#include "host/fly/session.h"
#include "host/sim/demo_scenario.h"
#include "host/sim/scenario.h"
#include "host/sim/scenario_load.h"
#include "host/sim/simulation.h"

namespace {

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
    world.host = std::make_unique<vh::Host>(options);
    vh::ScenarioParse parsed = vh::parseScenario(text, "bench.scn");
    if (!parsed.ok()) throw std::runtime_error(parsed.diagnostics.front().text());
    world.scenario = std::move(parsed.scenario);
    const auto problems = vh::loadScenario(*world.host, world.scenario);
    if (!problems.empty()) throw std::runtime_error(problems.front().text());
    world.sim = std::make_unique<vh::Simulation>(*world.host, world.scenario.environment, world.scenario.events);
    return world;
}

// Each carrier's first dome released at t = 0.1 s, so that frames carry
// flying domes too.
std::string fleetOf(const benchmark::State& state) {
    return bench::fleetScenario({.carriers = static_cast<int>(state.range(0)), .released = 1});
}

// Pages as `fly` serves them: frame messages written on a thread of their own.
struct Counted : vh::fly::Viewers {
    std::atomic<std::size_t> frames = 0;
    vh::fly::FrameWriter writer{[this](std::span<const std::uint8_t>) { ++frames; }};
    void scene(std::vector<vh::fly::VesselDefinition>) override {}
    void removed(std::uint64_t) override {}
    void frame(std::span<const std::uint8_t>) override { ++frames; }
    void frameState(vh::fly::FrameSnapshot& snapshot) override { writer.take(snapshot); }
    void log(std::span<const std::string>) override {}
};

// Two seconds of wall time flown at 1x by the session with the real clock,
// frame messages built as for a page: the real-time factor it keeps.
void BM_FlyRealTime(benchmark::State& state) {
    World world = load(fleetOf(state));
    Counted viewers;
    vh::KeyTables keys(std::cerr);
    double rtf = 0.0;
    std::uint64_t frames = 0;
    for (auto _ : state) {
        vh::fly::FlySession session(*world.sim, viewers, keys, nullptr);
        // The first look at the fleet (its scene) is not part of the steady run.
        std::this_thread::sleep_until(session.tick());
        viewers.frames = 0;
        const std::uint64_t first = world.sim->frames();
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(2))
            std::this_thread::sleep_until(session.tick());
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        frames = world.sim->frames() - first;
        rtf = static_cast<double>(frames) * world.sim->frameLength() / wall;
    }
    state.counters["vessels"] = static_cast<double>(world.host->vessels().size());
    state.counters["real-time factor"] = rtf;
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["frame messages/s"] =
        static_cast<double>(viewers.frames.load()) / (2.0 * static_cast<double>(state.iterations()));
}
BENCHMARK(BM_FlyRealTime)->Arg(1)->Arg(1000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// What a display update costs the simulation's thread before the message: the copy.
void BM_FrameSnapshot(benchmark::State& state) {
    World world = load(fleetOf(state));
    for (int i = 0; i < 10; ++i) world.sim->step();
    vh::fly::FrameSnapshot snapshot;
    for (auto _ : state) {
        vh::fly::takeFrame(*world.host, snapshot);
        benchmark::DoNotOptimize(snapshot.vessels.data());
    }
    state.counters["vessels"] = static_cast<double>(world.host->vessels().size());
}
BENCHMARK(BM_FrameSnapshot)->Arg(1)->Arg(1000)->ComputeStatistics("min", fastest)->Unit(benchmark::kMicrosecond);

// The frame message from the copy, and its size: written as the frame
// writer does, into the text it keeps, and copied out for the pages.
void BM_FrameMessage(benchmark::State& state) {
    World world = load(fleetOf(state));
    for (int i = 0; i < 10; ++i) world.sim->step();
    vh::fly::FrameSnapshot snapshot;
    vh::fly::takeFrame(*world.host, snapshot);
    vh::JsonText text;
    std::size_t bytes = 0;
    for (auto _ : state) {
        vh::fly::writeFrameMessage(snapshot, text);
        const std::string message = text.text();
        bytes = message.size();
        benchmark::DoNotOptimize(message.data());
    }
    const double vessels = static_cast<double>(world.host->vessels().size());
    state.counters["vessels"] = vessels;
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["bytes/vessel"] = static_cast<double>(bytes) / vessels;
}
BENCHMARK(BM_FrameMessage)->Arg(1)->Arg(100)->Arg(1000)->ComputeStatistics("min", fastest)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
