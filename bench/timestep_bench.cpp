// The cost of one ovcTimestep through a loaded module, beside the same host
// calls made directly (from the benchmark, inside a host entry point), and
// beside an entry point that makes no call at all.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include <memory>

#include "bench/probe_hooks.h"
#include "frame/host/oapi.h"
#include "host/core/host.h"

namespace {

// With --benchmark_repetitions, the fastest repetition too: on a shared
// machine the minimum is the figure least disturbed by others.
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

std::unique_ptr<vh::Host> makeHost() {
    vh::HostOptions options;
    options.moduleDirectories = {VESSEL_SHIPPED_MODULE_DIR, VESSEL_BENCH_MODULE_DIR};
    options.journal = false;
    return std::make_unique<vh::Host>(options);
}

// The carrier's per-frame host calls: three tank top-ups, and the strobe
// levels on two of the 101 counts.
struct CarrierCalls {
    PROPELLANT_HANDLE mainTank = nullptr, attitudeTank = nullptr, strobeTank = nullptr;
    THRUSTER_HANDLE aft = nullptr, fore = nullptr;
    int frameCounter = 0;
    int repeat = 1;

    static void classCaps(const VESSEL& v, void* context) {
        auto& c = *static_cast<CarrierCalls*>(context);
        c.mainTank = v.CreatePropellantResource(100000, -1, 1);
        c.attitudeTank = v.CreatePropellantResource(10000, -1, 1);
        c.strobeTank = v.CreatePropellantResource(1, -1, 1);
        c.aft = v.CreateThruster({0, 0, 0}, {0, 0, 1}, 0.0001, c.strobeTank, 640000, 0, 101400);
        c.fore = v.CreateThruster({0, 0, 0}, {0, 0, -1}, 0.0001, c.strobeTank, 640000, 0, 101400);
    }
    static void timestep(const VESSEL& v, double, void* context) {
        auto& c = *static_cast<CarrierCalls*>(context);
        for (int i = 0; i < c.repeat; ++i) {
            v.SetPropellantMass(c.strobeTank, 1);
            v.SetPropellantMass(c.mainTank, 100000);
            v.SetPropellantMass(c.attitudeTank, 10000);
            if (++c.frameCounter > 100) c.frameCounter = 0;
            if (c.frameCounter == 55) {
                v.SetThrusterLevel(c.aft, 0);
                v.SetThrusterLevel(c.fore, 0);
            }
            if (c.frameCounter == 1) {
                v.SetThrusterLevel(c.aft, 0.5);
                v.SetThrusterLevel(c.fore, 0.5);
            }
        }
    }
};

// An attached dome's per-frame host calls.
struct DomeCalls {
    PROPELLANT_HANDLE countdownTank = nullptr, strobeTank = nullptr;
    int repeat = 1;

    static void classCaps(const VESSEL& v, void* context) {
        auto& d = *static_cast<DomeCalls*>(context);
        v.CreateAttachment(true, {-0.090245, -34.130154, -0.000006}, {0, -1, 0}, {0, 0, 1}, "D1", false);
        d.countdownTank = v.CreatePropellantResource(15, -1, 1);
        v.CreatePropellantResource(1000, -1, 1);
        d.strobeTank = v.CreatePropellantResource(1000, -1, 1);
    }
    static void timestep(const VESSEL& v, double, void* context) {
        auto& d = *static_cast<DomeCalls*>(context);
        for (int i = 0; i < d.repeat; ++i) {
            v.SetPropellantMass(d.strobeTank, 1000);
            if (v.GetAttachmentStatus(v.GetAttachmentHandle(true, 0)) != nullptr) v.SetPropellantMass(d.countdownTank, 15);
        }
    }
};

// The probe reads its hooks from the class-configuration handle.
FILEHANDLE asConfig(BenchProbeHooks& hooks) {
    return reinterpret_cast<FILEHANDLE>(&hooks);
}

// ovcTimestep of the real carrier module.
void BM_CarrierTimestepThroughModule(benchmark::State& state) {
    auto host = makeHost();
    const vh::VesselId carrier = host->createVessel("C", "Tamsorel");
    double t = 0;
    for (auto _ : state) host->timestep(carrier, t += 0.02);
}
BENCHMARK(BM_CarrierTimestepThroughModule)->ComputeStatistics("min", fastest);

// The same host calls from the benchmark's own code, once per entry point.
void BM_CarrierCallsInProbeEntry(benchmark::State& state) {
    auto host = makeHost();
    CarrierCalls calls;
    calls.repeat = static_cast<int>(state.range(0));
    BenchProbeHooks hooks{&CarrierCalls::classCaps, &CarrierCalls::timestep, &calls};
    const vh::VesselId probe = host->createVessel("P", "BenchProbe", asConfig(hooks));
    double t = 0;
    for (auto _ : state) host->timestep(probe, t += 0.02);
    // Time per set of calls: with many sets per entry, the entry's own cost drops out.
    state.counters["per call set"] = benchmark::Counter(static_cast<double>(calls.repeat),
                                                        benchmark::Counter::kIsIterationInvariantRate |
                                                            benchmark::Counter::kInvert);
}
BENCHMARK(BM_CarrierCallsInProbeEntry)->ComputeStatistics("min", fastest)->Arg(1)->Arg(1000);

// ovcTimestep of a real dome module, attached to a carrier.
void BM_DomeTimestepThroughModule(benchmark::State& state) {
    auto host = makeHost();
    const vh::VesselId carrier = host->createVessel("C", "Tamsorel");
    const vh::VesselId dome = host->createVessel("D", "TSDome1");
    host->attach(dome, 0, carrier, 0);
    double t = 0;
    for (auto _ : state) host->timestep(dome, t += 0.02);
}
BENCHMARK(BM_DomeTimestepThroughModule)->ComputeStatistics("min", fastest);

void BM_DomeCallsInProbeEntry(benchmark::State& state) {
    auto host = makeHost();
    DomeCalls calls;
    calls.repeat = static_cast<int>(state.range(0));
    BenchProbeHooks hooks{&DomeCalls::classCaps, &DomeCalls::timestep, &calls};
    const vh::VesselId carrier = host->createVessel("C", "Tamsorel");
    const vh::VesselId probe = host->createVessel("P", "BenchProbe", asConfig(hooks));
    host->attach(probe, 0, carrier, 0);
    double t = 0;
    for (auto _ : state) host->timestep(probe, t += 0.02);
    state.counters["per call set"] = benchmark::Counter(static_cast<double>(calls.repeat),
                                                        benchmark::Counter::kIsIterationInvariantRate |
                                                            benchmark::Counter::kInvert);
}
BENCHMARK(BM_DomeCallsInProbeEntry)->ComputeStatistics("min", fastest)->Arg(1)->Arg(1000);

// An entry point that makes no host call: what entering a module costs.
void BM_EmptyTimestep(benchmark::State& state) {
    auto host = makeHost();
    BenchProbeHooks hooks;
    const vh::VesselId probe = host->createVessel("P", "BenchProbe", asConfig(hooks));
    double t = 0;
    for (auto _ : state) host->timestep(probe, t += 0.02);
}
BENCHMARK(BM_EmptyTimestep)->ComputeStatistics("min", fastest);

}  // namespace

BENCHMARK_MAIN();
