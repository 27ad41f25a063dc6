// Frames of the jettison demo and of fleets of carriers, each with six domes,
// through the real modules, journal off: with the domes on their mounts and
// with them released, with the run command's event log installed and
// without, and beside the floor of a demo frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "bench/fleet.h"
#include "bench/floor_frame.h"
#include "bench/floor_host.h"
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

// The fleet goal in pairs: each iteration times one frame of 5000 carriers
// and, right after it, frames of one carrier, so that both halves of a pair
// meet the same clock speed and the same neighbours on the shared cache.
// The one-carrier frames after the big one first run untimed, until the
// small world is back in the core's caches, as it is when it runs alone.
// `enterBig` and `enterSmall` run untimed before each half. Reports the
// median over the pairs of the per-vessel ratio, and the median ns a vessel
// of each half.
constexpr int kPairedCarriers = 5000;
template <class EnterBig, class BigFrame, class EnterSmall, class SmallFrame>
void timePairs(benchmark::State& state, EnterBig enterBig, BigFrame bigFrame, EnterSmall enterSmall,
               SmallFrame smallFrame) {
    constexpr int kWarmFrames = 10, kTimedFrames = 90;
    using Clock = std::chrono::steady_clock;
    const auto nsPerVessel = [](Clock::duration d, double vessels) {
        return std::chrono::duration<double, std::nano>(d).count() / vessels;
    };
    std::vector<double> ratios, bigNs, smallNs;
    for (auto _ : state) {
        enterBig();
        const Clock::time_point t0 = Clock::now();
        bigFrame();
        const Clock::time_point t1 = Clock::now();
        enterSmall();
        for (int i = 0; i < kWarmFrames; ++i) smallFrame();
        const Clock::time_point t2 = Clock::now();
        for (int i = 0; i < kTimedFrames; ++i) smallFrame();
        const Clock::time_point t3 = Clock::now();
        bigNs.push_back(nsPerVessel(t1 - t0, 7.0 * kPairedCarriers));
        smallNs.push_back(nsPerVessel(t3 - t2, 7.0 * kTimedFrames));
        ratios.push_back(bigNs.back() / smallNs.back());
    }
    bench::setPairs(state, ratios, bigNs, smallNs);
}

// Both worlds past the releases.
std::pair<std::unique_ptr<World>, std::unique_ptr<World>> pairOfFleets(bool released, bool orbit) {
    const int domes = released ? 6 : 0;
    auto big = load(bench::fleetScenario({.carriers = kPairedCarriers, .released = domes, .orbit = orbit}), false);
    auto small = load(bench::fleetScenario({.carriers = 1, .released = domes, .orbit = orbit}), false);
    for (World* world : {big.get(), small.get()})
        while (world->sim->time() < 0.3) world->sim->step();
    return {std::move(big), std::move(small)};
}

void pairedFrames(benchmark::State& state, bool released, bool orbit) {
    const auto [big, small] = pairOfFleets(released, orbit);
    int bigFrames = 0;
    timePairs(
        state,
        [&] {  // each world's domes topped up every 100 of its frames, as in the fleets above
            if (released && ++bigFrames == 100) {
                bigFrames = 0;
                topUpCountdowns(*big->host);
            }
        },
        [&] { big->sim->step(); },
        [&] {
            if (released) topUpCountdowns(*small->host);
        },
        [&] { small->sim->step(); });
    if (big->host->vessels().size() != 7u * kPairedCarriers || small->host->vessels().size() != 7u)
        state.SkipWithError("a fleet lost vessels");
}

// The same pairs of the floor: what this machine gives the least work a
// frame of 5000 carriers needs, against the least work of one carrier's.
void pairedFloorFrames(benchmark::State& state, bool orbit) {
    const auto [big, small] = pairOfFleets(false, orbit);
    const double gm = orbit ? big->sim->centralBody()->gm : 0.0;
    // The floor host keeps one table: each floor's is swapped in for its frames.
    bench::FloorFrame bigFloor(*big->host, gm);
    floorhost::Table other = std::move(floorhost::table());
    bench::FloorFrame smallFloor(*small->host, gm);
    const auto swapTables = [&] { std::swap(floorhost::table(), other); };
    timePairs(state, swapTables, [&] { bigFloor.step(0.02); }, swapTables, [&] { smallFloor.step(0.02); });
}
void BM_PairedFloorFrames(benchmark::State& state) { pairedFloorFrames(state, false); }
void BM_PairedFloorOrbitFrames(benchmark::State& state) { pairedFloorFrames(state, true); }
BENCHMARK(BM_PairedFloorFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PairedFloorOrbitFrames)->Unit(benchmark::kMillisecond);
void BM_PairedFleetFrames(benchmark::State& state) { pairedFrames(state, false, false); }
void BM_PairedReleasedFleetFrames(benchmark::State& state) { pairedFrames(state, true, false); }
void BM_PairedOrbitFleetFrames(benchmark::State& state) { pairedFrames(state, false, true); }
void BM_PairedOrbitReleasedFleetFrames(benchmark::State& state) { pairedFrames(state, true, true); }
BENCHMARK(BM_PairedFleetFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PairedReleasedFleetFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PairedOrbitFleetFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PairedOrbitReleasedFleetFrames)->Unit(benchmark::kMillisecond);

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
    bench::pairedRatio("per vessel, 5000 carriers / 1, attached", "BM_PairedFleetFrames", 1.3),
    bench::pairedRatio("per vessel, 5000 carriers / 1, released", "BM_PairedReleasedFleetFrames", 1.3),
    bench::pairedRatio("in orbit, per vessel, 5000 carriers / 1, attached", "BM_PairedOrbitFleetFrames", 1.3),
    bench::pairedRatio("in orbit, per vessel, 5000 carriers / 1, released", "BM_PairedOrbitReleasedFleetFrames", 1.3),
};

}  // namespace

BENCH_MAIN_WITH_REPORT();
