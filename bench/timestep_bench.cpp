// The cost of one ovcTimestep through a loaded module, beside the same host
// calls made directly (from the benchmark, inside a host entry point), beside
// an entry point that makes no call at all, and beside the floor: an empty
// call through a shared library's PLT and a minimal handle-checked call. And
// the loading of the modules beside a bare dlopen of the same files.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/floor_host.h"
#include "bench/probe_hooks.h"
#include "bench/report.h"
#include "frame/host/oapi.h"
#include "host/core/host.h"

namespace {

constexpr int kBatch = 1000;  // calls per iteration where one call is measured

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
BENCHMARK(BM_CarrierTimestepThroughModule);

// The same host calls from the benchmark's own code, once per entry point.
void BM_CarrierCallsInProbeEntry(benchmark::State& state) {
    auto host = makeHost();
    CarrierCalls calls;
    calls.repeat = static_cast<int>(state.range(0));
    BenchProbeHooks hooks{&CarrierCalls::classCaps, &CarrierCalls::timestep, &calls};
    const vh::VesselId probe = host->createVessel("P", "BenchProbe", asConfig(hooks));
    double t = 0;
    for (auto _ : state) host->timestep(probe, t += 0.02);
    bench::setUnits(state, calls.repeat);
    // Time per set of calls: with many sets per entry, the entry's own cost drops out.
    state.counters["per call set"] = benchmark::Counter(static_cast<double>(calls.repeat),
                                                        benchmark::Counter::kIsIterationInvariantRate |
                                                            benchmark::Counter::kInvert);
}
BENCHMARK(BM_CarrierCallsInProbeEntry)->Arg(1)->Arg(1000);

// ovcTimestep of a real dome module, attached to a carrier.
void BM_DomeTimestepThroughModule(benchmark::State& state) {
    auto host = makeHost();
    const vh::VesselId carrier = host->createVessel("C", "Tamsorel");
    const vh::VesselId dome = host->createVessel("D", "TSDome1");
    host->attach(dome, 0, carrier, 0);
    double t = 0;
    for (auto _ : state) host->timestep(dome, t += 0.02);
}
BENCHMARK(BM_DomeTimestepThroughModule);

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
    bench::setUnits(state, calls.repeat);
    state.counters["per call set"] = benchmark::Counter(static_cast<double>(calls.repeat),
                                                        benchmark::Counter::kIsIterationInvariantRate |
                                                            benchmark::Counter::kInvert);
}
BENCHMARK(BM_DomeCallsInProbeEntry)->Arg(1)->Arg(1000);

// An entry point that makes no host call: what entering a module costs.
void BM_EmptyTimestep(benchmark::State& state) {
    auto host = makeHost();
    BenchProbeHooks hooks;
    const vh::VesselId probe = host->createVessel("P", "BenchProbe", asConfig(hooks));
    double t = 0;
    for (auto _ : state) host->timestep(probe, t += 0.02);
}
BENCHMARK(BM_EmptyTimestep);

// --- one call ---------------------------------------------------------------

// An empty function in a shared library, through the PLT.
void BM_FloorEmptyCall(benchmark::State& state) {
    for (auto _ : state)
        for (int i = 0; i < kBatch; ++i) floorhost::emptyCall();
    bench::setUnits(state, kBatch);
}
BENCHMARK(BM_FloorEmptyCall);

// The floor host's SetPropellantMass: handles checked, value in range, stored.
void BM_FloorHostCall(benchmark::State& state) {
    floorhost::Table& t = floorhost::table();
    t = floorhost::Table{};
    t.slots = {floorhost::Slot{0, 0, 3, 0, 0, UINT32_MAX}};
    t.tankMass = {0, 0, 0};
    t.tankCapacity = {100000, 10000, 1};
    const std::uint64_t self = floorhost::handle(floorhost::vessel, 0, 0, 0);
    const std::uint64_t tank = floorhost::handle(floorhost::tank, 0, 0, 1);
    for (auto _ : state)
        for (int i = 0; i < kBatch; ++i) floorhost::setPropellantMass(self, tank, 10000);
    if (t.refused != 0) state.SkipWithError("the floor refused its own handles");
    bench::setUnits(state, kBatch);
}
BENCHMARK(BM_FloorHostCall);

// The host's SetPropellantMass, made from the probe inside its timestep entry.
struct OneCall {
    PROPELLANT_HANDLE tank = nullptr;
    static void classCaps(const VESSEL& v, void* context) {
        static_cast<OneCall*>(context)->tank = v.CreatePropellantResource(10000, -1, 1);
    }
    static void timestep(const VESSEL& v, double, void* context) {
        const PROPELLANT_HANDLE tank = static_cast<OneCall*>(context)->tank;
        for (int i = 0; i < kBatch; ++i) v.SetPropellantMass(tank, 10000);
    }
};

void BM_HostCall(benchmark::State& state) {
    auto host = makeHost();
    OneCall calls;
    BenchProbeHooks hooks{&OneCall::classCaps, &OneCall::timestep, &calls};
    const vh::VesselId probe = host->createVessel("P", "BenchProbe", asConfig(hooks));
    double t = 0;
    for (auto _ : state) host->timestep(probe, t += 0.02);
    if (!host->misuses().empty()) state.SkipWithError("the host refused the probe's calls");
    bench::setUnits(state, kBatch);
}
BENCHMARK(BM_HostCall);

// --- loading ----------------------------------------------------------------

const char* const kClasses[] = {"Tamsorel", "TSDome1", "TSDome2", "TSDome3"};

// The host's loader: finding, opening and checking the four shipped modules.
void BM_LoadModules(benchmark::State& state) {
    for (auto _ : state) {
        vh::ModuleLoader loader({VESSEL_SHIPPED_MODULE_DIR});
        for (const char* name : kClasses) benchmark::DoNotOptimize(&loader.load(name));
    }
    bench::setUnits(state, 4);
}
BENCHMARK(BM_LoadModules)->Unit(benchmark::kMicrosecond);

// dlopen and dlclose of the same files, nothing else.
void BM_BareDlopen(benchmark::State& state) {
    std::vector<std::string> files;
    {
        vh::ModuleLoader loader({VESSEL_SHIPPED_MODULE_DIR});
        for (const char* name : kClasses) files.push_back(loader.locate(name).string());
    }
    void* opened[4] = {};
    for (auto _ : state) {
        for (std::size_t i = 0; i < 4; ++i) opened[i] = dlopen(files[i].c_str(), RTLD_NOW | RTLD_LOCAL);
        for (void* library : opened)
            if (library != nullptr) dlclose(library);
    }
    if (opened[0] == nullptr) state.SkipWithError("dlopen failed");
    bench::setUnits(state, 4);
}
BENCHMARK(BM_BareDlopen)->Unit(benchmark::kMicrosecond);

const bool kRatios[] = {
    bench::ratio("host call / empty call through the PLT", "BM_HostCall", "BM_FloorEmptyCall", 2.0),
    bench::ratio("floor host call / empty call through the PLT", "BM_FloorHostCall", "BM_FloorEmptyCall"),
    bench::ratio("host call / floor host call", "BM_HostCall", "BM_FloorHostCall"),
    bench::ratio("module loading / bare dlopen of the same files", "BM_LoadModules", "BM_BareDlopen", 2.0),
};

}  // namespace

BENCH_MAIN_WITH_REPORT();
