#include "beacon_vessel.h"

#include "frame/default_state.h"

namespace {

constexpr std::int32_t kCycleFrames = 50;  // one blink per cycle
constexpr std::int32_t kFlashFrames = 5;   // frames the light is on in a cycle

}  // namespace

BeaconVessel::BeaconVessel(OBJHANDLE hVessel, int flightModel) noexcept : VESSEL(hVessel, flightModel) {}

void BeaconVessel::setClassCaps(FILEHANDLE) {
    SetSize(2.0);
    SetEmptyMass(150.0);
    SetPMI(VECTOR3{0.8, 0.8, 0.5});
    SetCrossSections(VECTOR3{1.5, 1.5, 1.2});
    // The light draws from a battery the host never empties: a thrust of
    // next to nothing, with an exhaust that shows the flash.
    const PROPELLANT_HANDLE battery = CreatePropellantResource(1.0);
    light = CreateThruster(VECTOR3{0, 1.1, 0}, VECTOR3{0, 1, 0}, 1e-4, battery, 1e9);
    AddExhaust(light, 0.6, 0.6, VECTOR3{0, 1.1, 0}, VECTOR3{0, -1, 0}, oapiRegisterExhaustTexture("Beacon_Flash"));
    AddMesh(oapiLoadMeshGlobal("Beacon"));
}

void BeaconVessel::loadState(FILEHANDLE scn, void* status) { frame::loadDefaultState(*this, scn, status); }

void BeaconVessel::saveState(FILEHANDLE scn) { frame::saveDefaultState(*this, scn); }

void BeaconVessel::timestep(double) {
    frame = (frame + 1) % kCycleFrames;
    SetThrusterLevel(light, lit && frame < kFlashFrames ? 1.0 : 0.0);
}

int BeaconVessel::consumeKey(DWORD key) {
    if (key != OAPI_KEY_L) return 0;
    lit = !lit;
    return 1;
}
