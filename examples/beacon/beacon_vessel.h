// A marker buoy: a small hull, a battery tank and one light that blinks once
// every 50 frames while it is on. The key L switches the light off and on.
#pragma once

#include <cstdint>

#include "frame/host_api.h"

class BeaconVessel : public VESSEL {
public:
    BeaconVessel(OBJHANDLE hVessel, int flightModel) noexcept;

    void setClassCaps(FILEHANDLE cfg);
    void loadState(FILEHANDLE scn, void* status);
    void saveState(FILEHANDLE scn);
    void timestep(double simt);
    int consumeKey(DWORD key);

private:
    std::int32_t frame = 0;  // position in the blink cycle
    bool lit = true;
    THRUSTER_HANDLE light = nullptr;
};
