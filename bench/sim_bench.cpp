// Frames of the jettison demo and of fleets of carriers, each with six domes,
// through the real modules, journal off: with the domes on their mounts and
// with them released, with the run command's event log installed and
// without, and beside the floor of a demo frame.
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <streambuf>
#include <string>

#include "bench/fleet.h"
#include "bench/floor_frame.h"
#include "bench/report.h"
#include "host/alloc/alloc_counter.h"
#include "host/sim/demo_scenario.h"
#include "host/sim/run_log.h"
#include "host/sim/scenario.h"
#include "host/sim/scenario_load.h"
#include "host/sim/simulation.h"

namespace {

// Takes every character and keeps none: the event log's text and JSON go
// through all their formatting, as they do to a terminal or a file.
class Discard : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

struct World {
    std::unique_ptr<vh::Host> host;
    vh::Scenario scenario;
    std::unique_ptr<Discard> discard;
    std::unique_ptr<std::ostream> out;
    std::unique_ptr<vh::RunLog> log;
    std::unique_ptr<vh::Simulation> sim;
    // The log goes before the host, which tells its observer of every deletion.
    ~World() {
        if (host) host->setObserver(nullptr);
    }
};

// The world of the scenario text; with `logged`, the run command's event log
// watches it from before the load, as the command has it.
std::unique_ptr<World> load(const std::string& text, bool logged) {
    auto world = std::make_unique<World>();
    vh::HostOptions options;
    options.moduleDirectories = {VESSEL_SHIPPED_MODULE_DIR};
    options.journal = false;
    world->host = std::make_unique<vh::Host>(options);
    vh::ScenarioParse parsed = vh::parseScenario(text, "bench.scn");
    if (!parsed.ok()) throw std::runtime_error(parsed.diagnostics.front().text());
    world->scenario = std::move(parsed.scenario);
    if (logged) {
        world->discard = std::make_unique<Discard>();
        world->out = std::make_unique<std::ostream>(world->discard.get());
        world->log = std::make_unique<vh::RunLog>(*world->host, *world->out, world->scenario.environment.frameLength);
        world->log->setStartTime(world->scenario.environment.startTime);
        world->log->hold();
        world->log->setJson(world->out.get());
        world->host->setObserver(world->log.get());
    }
    const auto problems = vh::loadScenario(*world->host, world->scenario);
    if (!problems.empty()) throw std::runtime_error(problems.front().text());
    world->sim = std::make_unique<vh::Simulation>(*world->host, world->scenario.environment, world->scenario.events);
    if (logged) {
        world->log->release();
        world->log->setClock(*world->sim);
        world->sim->setListener(world->log.get());
    }
    return world;
}

// Released domes burn their countdown tanks and delete themselves below
// 5 kg: topping the tanks up every 100 frames (1 % of a frame's work) keeps
// the fleet flying as long as the benchmark runs.
void topUpCountdowns(vh::Host& host) {
    for (const vh::VesselId id : host.vessels()) {
        vh::VesselRecord& r = host.record(id);
        if (r.className != "Tamsorel" && !r.tanks.empty()) r.setTankMass(0, r.tanks[0].capacity);
    }
}

void frames(benchmark::State& state, World& world, bool released, int carriers) {
    while (world.sim->time() < 0.3) world.sim->step();  // past the releases
    int count = 0;
    const std::uint64_t before = vh::alloc::allocations();
    for (auto _ : state) {
        world.sim->step();
        if (released && ++count == 100) {
            count = 0;
            topUpCountdowns(*world.host);
        }
    }
    // Every heap allocation of the process in the frames, the event log's included.
    state.counters["allocs/frame"] = static_cast<double>(vh::alloc::allocations() - before) /
                                     static_cast<double>(state.iterations());
    if (world.host->vessels().size() != static_cast<std::size_t>(7 * carriers))
        state.SkipWithError("the fleet lost vessels");
    bench::setUnits(state, 7.0 * carriers);
}

// One iteration is one frame of N carriers and their 6N domes.
void BM_FleetFrame(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const auto world = load(bench::fleetScenario({.carriers = n, .released = 0}), false);
    frames(state, *world, false, n);
}
void BM_ReleasedFleetFrame(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const auto world = load(bench::fleetScenario({.carriers = n, .released = 6}), false);
    frames(state, *world, true, n);
}
// The same with the run command's event log.
void BM_RunFrame(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const auto world = load(bench::fleetScenario({.carriers = n, .released = 0}), true);
    frames(state, *world, false, n);
}
void BM_RunReleasedFrame(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const auto world = load(bench::fleetScenario({.carriers = n, .released = 6}), true);
    frames(state, *world, true, n);
}
// The same around Earth, every carrier on its orbit.
void BM_OrbitFleetFrame(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const auto world = load(bench::fleetScenario({.carriers = n, .released = 0, .orbit = true}), false);
    frames(state, *world, false, n);
}
void BM_OrbitReleasedFleetFrame(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const auto world = load(bench::fleetScenario({.carriers = n, .released = 6, .orbit = true}), false);
    frames(state, *world, true, n);
}
#define FLEETS ->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_FleetFrame) FLEETS;
BENCHMARK(BM_ReleasedFleetFrame) FLEETS;
BENCHMARK(BM_RunFrame) FLEETS;
BENCHMARK(BM_RunReleasedFrame) FLEETS;
BENCHMARK(BM_OrbitFleetFrame) FLEETS;
BENCHMARK(BM_OrbitReleasedFleetFrame) FLEETS;

// The floor of the demo's frame, set up from the demo's world.
void floorFrames(benchmark::State& state, bool released, bool orbit = false) {
    const auto world = load(bench::fleetScenario({.carriers = 1, .released = released ? 6 : 0, .orbit = orbit}), false);
    while (world->sim->time() < 0.3) world->sim->step();
    bench::FloorFrame floor(*world->host, orbit ? world->sim->centralBody()->gm : 0.0);
    if (floor.attached() != (released ? 0u : 6u)) state.SkipWithError("the floor's world is not the demo's");
    int count = 0;
    for (auto _ : state) {
        floor.step(0.02);
        if (released && ++count == 100) count = 0;  // as the fleets' top-up count
    }
    bench::setUnits(state, 7.0);
}
void BM_FloorFrame(benchmark::State& state) { floorFrames(state, false); }
void BM_FloorReleasedFrame(benchmark::State& state) { floorFrames(state, true); }
BENCHMARK(BM_FloorFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FloorReleasedFrame)->Unit(benchmark::kMicrosecond);
void BM_FloorOrbitFrame(benchmark::State& state) { floorFrames(state, false, true); }
void BM_FloorOrbitReleasedFrame(benchmark::State& state) { floorFrames(state, true, true); }
BENCHMARK(BM_FloorOrbitFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FloorOrbitReleasedFrame)->Unit(benchmark::kMicrosecond);

// The whole demo, key presses to the last deletion; loading not timed.
void BM_DemoWholeRun(benchmark::State& state) {
    std::int64_t count = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto world = load(std::string(vh::kDemoScenario), false);
        state.ResumeTiming();
        while (!world->sim->finished()) world->sim->step();
        count += static_cast<std::int64_t>(world->sim->frames());
        state.PauseTiming();
        world.reset();
        state.ResumeTiming();
    }
    bench::setUnits(state, static_cast<double>(count) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_DemoWholeRun)->Unit(benchmark::kMillisecond);

const bool kRatios[] = {
    bench::ratio("demo frame, domes attached / its floor", "BM_FleetFrame/1", "BM_FloorFrame", 1.5),
    bench::ratio("demo frame, domes released / its floor", "BM_ReleasedFleetFrame/1", "BM_FloorReleasedFrame", 1.5),
    bench::ratio("per vessel, 10 carriers / 1, attached", "BM_FleetFrame/10", "BM_FleetFrame/1"),
    bench::ratio("per vessel, 100 carriers / 1, attached", "BM_FleetFrame/100", "BM_FleetFrame/1"),
    bench::ratio("per vessel, 1000 carriers / 1, attached", "BM_FleetFrame/1000", "BM_FleetFrame/1"),
    bench::ratio("per vessel, 5000 carriers / 1, attached", "BM_FleetFrame/5000", "BM_FleetFrame/1", 1.3),
    bench::ratio("per vessel, 10 carriers / 1, released", "BM_ReleasedFleetFrame/10", "BM_ReleasedFleetFrame/1"),
    bench::ratio("per vessel, 100 carriers / 1, released", "BM_ReleasedFleetFrame/100", "BM_ReleasedFleetFrame/1"),
    bench::ratio("per vessel, 1000 carriers / 1, released", "BM_ReleasedFleetFrame/1000", "BM_ReleasedFleetFrame/1"),
    bench::ratio("per vessel, 5000 carriers / 1, released", "BM_ReleasedFleetFrame/5000", "BM_ReleasedFleetFrame/1", 1.3),
    bench::ratio("in orbit, demo frame, domes attached / its floor", "BM_OrbitFleetFrame/1", "BM_FloorOrbitFrame", 1.5),
    bench::ratio("in orbit, demo frame, domes released / its floor", "BM_OrbitReleasedFleetFrame/1", "BM_FloorOrbitReleasedFrame", 1.5),
    bench::ratio("in orbit, per vessel, 5000 carriers / 1, attached", "BM_OrbitFleetFrame/5000", "BM_OrbitFleetFrame/1", 1.3),
    bench::ratio("in orbit, per vessel, 5000 carriers / 1, released", "BM_OrbitReleasedFleetFrame/5000", "BM_OrbitReleasedFleetFrame/1", 1.3),
    bench::ratio("run with event log / library, 1 carrier attached", "BM_RunFrame/1", "BM_FleetFrame/1", 1.1),
    bench::ratio("run with event log / library, 1 carrier released", "BM_RunReleasedFrame/1", "BM_ReleasedFleetFrame/1", 1.1),
    bench::ratio("run with event log / library, 1000 carriers attached", "BM_RunFrame/1000", "BM_FleetFrame/1000", 1.1),
    bench::ratio("run with event log / library, 1000 carriers released", "BM_RunReleasedFrame/1000", "BM_ReleasedFleetFrame/1000", 1.1),
    bench::ratio("run with event log / library, 5000 carriers attached", "BM_RunFrame/5000", "BM_FleetFrame/5000", 1.1),
    bench::ratio("run with event log / library, 5000 carriers released", "BM_RunReleasedFrame/5000", "BM_ReleasedFleetFrame/5000", 1.1),
};

}  // namespace

BENCH_MAIN_WITH_REPORT();
