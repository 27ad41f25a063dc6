// A recording's costs, as ratios in one run: its bytes per vessel-frame in
// the form it had when every message was kept as JSON text and inlined at
// the end (one JSON element), against the streamed form (records deflated
// and written as base64 segments as the run goes); and its memory: the
// heap's peak growth over a run that records against the same run alone.
// Fleets of carriers with six domes each, the first released at 0.1 s.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <memory>
#include <streambuf>
#include <string>

#include "bench/fleet.h"
#include "bench/world.h"
#include "host/alloc/alloc_counter.h"
#include "host/alloc/counted_bytes.h"
#include "host/fly/messages.h"
#include "host/fly/record_stream.h"
#include "host/fly/recorder.h"
#include "host/sim/scenario.h"
#include "host/sim/scenario_load.h"
#include "host/sim/simulation.h"

namespace {

using bench::World;

World load(std::string_view text, double until) {
    World world = bench::loadWorld(text);
    world.sim->setEndTime(until);
    return world;
}

using vh::alloc::CountedBytes;

// The heap's peak over the run above what it held before the run, taken
// after every frame.
struct HeapPeak {
    std::int64_t start = vh::alloc::bytesInUse();
    std::int64_t peak = 0;
    void sample() { peak = std::max(peak, vh::alloc::bytesInUse() - start); }
};

struct Measured {
    std::uint64_t streamedBytes = 0;
    std::uint64_t jsonBytes = 0;  // every message as JSON text, one JSON element
    std::uint64_t vesselFrames = 0;
    std::int64_t peakAlone = 0;
    std::int64_t peakRecorded = 0;
};

// The heap over a run, from before the world is loaded.
std::int64_t runAlone(const std::string& text, double until) {
    HeapPeak heap;
    World world = load(text, until);
    while (!world.sim->finished()) {
        world.sim->step();
        heap.sample();
    }
    return heap.peak;
}

// The frames as the recording once held them, JSON text, beside the recording.
struct JsonFrames {
    vh::fly::FrameSnapshot snapshot;
    vh::JsonText text;
    std::uint64_t bytes = 0;
    std::uint64_t count = 0;
    void take(const vh::Simulation& sim) {
        snapshot.t = sim.time();
        snapshot.frame = sim.frames();
        snapshot.warp = 1;
        snapshot.rtf = 1.0;
        vh::fly::takeFrame(sim.world(), snapshot);
        vh::fly::writeFrameMessage(snapshot, text);
        bytes += text.text().size();
        ++count;
    }
};

void runRecorded(const std::string& text, double until, Measured& m) {
    HeapPeak heap;
    World world = load(text, until);
    vh::KeyTables keys(std::cerr);
    CountedBytes file;
    std::ostream out(&file);
    vh::fly::RecordStream stream(out, nullptr);
    vh::fly::Recording recording(*world.sim, keys, stream);
    while (!world.sim->finished()) {
        world.sim->step();
        recording.afterFrame(*world.sim, {});
        heap.sample();
    }
    recording.finish(*world.sim);
    heap.sample();
    m.peakRecorded = heap.peak;
    m.streamedBytes = file.bytes;
    m.jsonBytes = stream.recordBytes(vh::fly::RecordKind::jsonText) +
                  stream.recordBytes(vh::fly::RecordKind::jsonTextPart);
}

// The same frames as JSON text, in a run of their own (their text is not
// the recording's memory), and the vessel-frames they hold.
void countJsonFrames(const std::string& text, double until, std::uint64_t framesPerUpdate, Measured& m) {
    World world = load(text, until);
    JsonFrames json;
    json.take(*world.sim);
    m.vesselFrames = world.host->vessels().size();
    while (!world.sim->finished()) {
        world.sim->step();
        if (world.sim->frames() % framesPerUpdate != 0) continue;
        json.take(*world.sim);
        m.vesselFrames += world.host->vessels().size();
    }
    if (world.sim->frames() % framesPerUpdate != 0) {
        json.take(*world.sim);
        m.vesselFrames += world.host->vessels().size();
    }
    m.jsonBytes += json.bytes + json.count;  // a comma after each
}

// Args: carriers, seconds of simulated time, and 1 for a fleet in orbit
// (every vessel moves every frame), else 0 (at rest, each first dome flying).
void BM_Recording(benchmark::State& state) {
    const std::string text = bench::fleetScenario(
        {.carriers = static_cast<int>(state.range(0)), .released = 1, .orbit = state.range(2) != 0});
    const double until = static_cast<double>(state.range(1));
    Measured m;
    for (auto _ : state) {
        m.peakAlone = runAlone(text, until);
        runRecorded(text, until, m);
        countJsonFrames(text, until, 2, m);  // 25 a second of 0.02 s frames
    }
    const auto perVesselFrame = [&](std::uint64_t bytes) {
        return static_cast<double>(bytes) / static_cast<double>(m.vesselFrames);
    };
    state.counters["vessel-frames"] = static_cast<double>(m.vesselFrames);
    state.counters["json B/vf"] = perVesselFrame(m.jsonBytes);
    state.counters["streamed B/vf"] = perVesselFrame(m.streamedBytes);
    state.counters["size ratio"] = static_cast<double>(m.streamedBytes) / static_cast<double>(m.jsonBytes);
    state.counters["run MiB"] = static_cast<double>(m.peakAlone) / (1 << 20);
    state.counters["recorded MiB"] = static_cast<double>(m.peakRecorded) / (1 << 20);
    state.counters["memory ratio"] = static_cast<double>(m.peakRecorded) / static_cast<double>(m.peakAlone);
}
BENCHMARK(BM_Recording)
    ->Args({10, 10, 0})
    ->Args({100, 5, 0})
    ->Args({1000, 5, 0})
    ->Args({100, 5, 1})
    ->Args({1000, 5, 1})
    ->Args({5000, 1, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
