// Fault: the module makes its vessels in a pool of its own, module-wide
// state that outlives them: ovcExit gives an object's memory back to the
// pool, not to the heap, and once the pool holds memory ovcInit returns an
// object even when every allocation fails.
#include <memory_resource>

#include "tests/modules/faulty_vessel.h"

namespace {

std::pmr::memory_resource& vesselPool() {
    static std::pmr::unsynchronized_pool_resource pool;
    return pool;
}

SoundVessel& asSound(VESSEL* vessel) { return *static_cast<SoundVessel*>(vessel); }

}  // namespace

OVC_MODULE_EXPORT VESSEL* OVC_CALL ovcInit(OBJHANDLE hVessel, int flightModel) {
    void* memory = nullptr;
    try {
        memory = vesselPool().allocate(sizeof(SoundVessel), alignof(SoundVessel));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return ::new (memory) SoundVessel(hVessel, flightModel);
}

OVC_MODULE_EXPORT void OVC_CALL ovcExit(VESSEL* vessel) {
    if (vessel == nullptr) return;
    asSound(vessel).~SoundVessel();
    vesselPool().deallocate(vessel, sizeof(SoundVessel), alignof(SoundVessel));
}

OVC_MODULE_EXPORT void OVC_CALL ovcSetClassCaps(VESSEL* vessel, FILEHANDLE cfg) { asSound(vessel).setClassCaps(cfg); }
OVC_MODULE_EXPORT void OVC_CALL ovcLoadStateEx(VESSEL* vessel, FILEHANDLE scn, void* status) {
    asSound(vessel).loadState(scn, status);
}
OVC_MODULE_EXPORT void OVC_CALL ovcSaveState(VESSEL* vessel, FILEHANDLE scn) { asSound(vessel).saveState(scn); }
OVC_MODULE_EXPORT void OVC_CALL ovcTimestep(VESSEL* vessel, double simt) { asSound(vessel).timestep(simt); }
OVC_MODULE_EXPORT int OVC_CALL ovcConsumeBufferedKey(VESSEL* vessel, DWORD key, bool down, char* kstate) {
    return frame::filterKey(asSound(vessel), key, down, kstate);
}
