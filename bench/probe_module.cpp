// The benchmark probe: a vessel whose class caps and timestep run functions
// of the benchmark, inside the host's entry points.
#include "bench/probe_hooks.h"
#include "frame/module.h"

class ProbeVessel : public VESSEL {
public:
    ProbeVessel(OBJHANDLE handle, int flightModel) noexcept : VESSEL(handle, flightModel) {}
    void setClassCaps(FILEHANDLE cfg) {
        hooks = reinterpret_cast<const BenchProbeHooks*>(cfg);
        if (hooks->classCaps != nullptr) hooks->classCaps(*this, hooks->context);
    }
    void loadState(FILEHANDLE scn, void* status) { frame::loadDefaultState(*this, scn, status); }
    void saveState(FILEHANDLE scn) { frame::saveDefaultState(*this, scn); }
    void timestep(double simt) {
        if (hooks->timestep != nullptr) hooks->timestep(*this, simt, hooks->context);
    }
    int consumeKey(DWORD) { return 0; }

private:
    const BenchProbeHooks* hooks = nullptr;
};

OVC_DEFINE_MODULE(ProbeVessel)
