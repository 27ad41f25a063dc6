// A dome that rides on a carrier mount. Once it hangs on nothing it pushes
// away, lights its flare in three steps while a 15 kg countdown tank drains,
// then switches its lights off and asks the host to delete it.
#pragma once

#include <array>

#include "frame/host_api.h"

class DomeVessel : public VESSEL {
public:
    DomeVessel(OBJHANDLE hVessel, int flightModel) noexcept;

    // Defines the dome to the host in one fixed sequence of calls.
    void setClassCaps(FILEHANDLE cfg);
    void loadState(FILEHANDLE scn, void* status);
    void saveState(FILEHANDLE scn);
    // The jettison sequence, read anew each frame from what the host holds.
    void timestep(double simt);
    // K refills the countdown tank; 1 when handled.
    int consumeKey(DWORD key);
    void refillCountdownTank() const;

private:
    bool attachedToParent() const;
    double countdownMass() const;
    void switchStrobesOff() const;

    PROPELLANT_HANDLE countdownTank = nullptr;  // feeds the push; its mass is the countdown
    PROPELLANT_HANDLE strobeTank = nullptr;     // feeds the four strobe thrusters
    // 0 red, 1 green, 2 flare, 3 spare (never driven)
    std::array<THRUSTER_HANDLE, 4> strobeThrusters{};
    THRUSTER_HANDLE pushThruster = nullptr;
};
