// The carrier: a very large ship with six dome mounts, three tanks that are
// refilled every frame, a main and a retro engine, 22 attitude thrusters in
// twelve groups and five navigation lights that blink on a cycle of frames.
#pragma once

#include <cstdint>

#include "frame/host_api.h"

class CarrierVessel : public VESSEL {
public:
    CarrierVessel(OBJHANDLE hVessel, int flightModel) noexcept;

    // Defines the whole carrier to the host in one fixed sequence of calls.
    void setClassCaps(FILEHANDLE cfg);
    void loadState(FILEHANDLE scn, void* status);
    void saveState(FILEHANDLE scn);
    // Refills the tanks, then advances the strobe cycle by one frame.
    void timestep(double simt);
    // Keys 1 to 6 release the domes on mounts D1 to D6; 1 when handled.
    int consumeKey(DWORD key);
    // Detaches the child on the mount at 1.0 m/s; what the host answered.
    bool releaseMount(std::uint32_t mountIndex);

private:
    void defineHull() const;
    void defineDomeMounts() const;
    void defineTanks();
    void defineStrobes();
    void defineEngines();
    void defineAttitudeThrusters() const;
    void defineMesh();

    void topUpTanks() const;
    void advanceStrobeCycle();
    void setStrobeLevel(double level) const;

    std::int32_t frameCounter;  // position in the strobe cycle, 0 to 100
    PROPELLANT_HANDLE mainTank = nullptr;
    PROPELLANT_HANDLE attitudeTank = nullptr;
    PROPELLANT_HANDLE strobeTank = nullptr;
    THRUSTER_HANDLE mainThruster = nullptr;
    THRUSTER_HANDLE retroThruster = nullptr;
    THRUSTER_HANDLE aftStrobeThruster = nullptr;
    THRUSTER_HANDLE foreStrobeThruster = nullptr;
    UINT meshIndex = 0;
};
