#include "dome/dome_vessel.h"

#include <cstddef>

#include "dome/dome_variant.h"
#include "frame/default_state.h"

namespace {

// Every thruster of the dome shares these.
constexpr double kIsp = 400000.0;          // vacuum specific impulse [m/s]
constexpr double kIspRef = 0.0;            // specific impulse at the reference pressure [m/s]
constexpr double kPressureRef = 101400.0;  // reference pressure [Pa]

constexpr double kFillToCapacity = -1.0;
constexpr double kStrobeThrust = 0.01;     // [N]
constexpr double kPushThrust = 5000000.0;  // [N]

constexpr std::size_t kRedStrobe = 0;
constexpr std::size_t kGreenStrobe = 1;
constexpr std::size_t kFlare = 2;
constexpr std::size_t kSpareStrobe = 3;

// The jettison sequence.
constexpr double kStrobeTankTopUp = 1000.0;  // [kg], every frame
constexpr double kCountdownRefill = 15.0;    // [kg], while attached and on K
constexpr double kPushLevel = 0.1;           // every released frame

// The flare stages and the end, by countdown mass [kg] and flare level.
constexpr double kFirstFlareBelow = 8.0;
constexpr double kFirstFlareLevel = 0.25;
constexpr double kSecondFlareBelow = 7.0;
constexpr double kSecondFlareLevel = 0.5;
constexpr double kThirdFlareBelow = 6.0;
constexpr double kThirdFlareLevel = 0.9;
constexpr double kEndBelow = 5.0;  // lights off and deletion

}  // namespace

DomeVessel::DomeVessel(OBJHANDLE hVessel, int flightModel) noexcept
    : VESSEL(hVessel, flightModel) {}

// The order of the calls is part of the definition: the host numbers tanks,
// thrusters and exhausts in the order they are created.
void DomeVessel::setClassCaps(FILEHANDLE) {
    // Hull and camera.
    SetSize(79.3);
    SetEmptyMass(10000.0);
    SetCW(0.09, 0.09, 2.0, 1.4);
    SetWingAspect(0.7);
    SetWingEffectiveness(2.5);
    SetCrossSections({22.04, 54.64, 9.77});
    SetSurfaceFrictionCoeff(0.07, 0.3);
    SetWingAspect(0.7);
    SetRotDrag({0.1, 0.13, 0.04});
    SetPMI({10.02, 10.76, 1.53});
    SetTrimScale(0.05);
    SetCameraOffset({0.0, 0.719167, 0.884831});

    // The one point by which the dome hangs on a carrier mount.
    // clang-format off
    //               to parent  position [m]                direction                   rotation ref  id    loose
    CreateAttachment(true,      kDomeVariant.attachmentPos, kDomeVariant.attachmentDir, {0, 0, 1},    "D1", false);
    // clang-format on

    // Tanks 0 to 2; the second one feeds nothing.
    // clang-format off
    //                                       capacity [kg]  initial mass     efficiency
    countdownTank = CreatePropellantResource(15.0,          kFillToCapacity, 1.0);
                    CreatePropellantResource(1000.0,        kFillToCapacity, 1.0);
    strobeTank    = CreatePropellantResource(1000.0,        kFillToCapacity, 1.0);
    // clang-format on

    // No exhaust uses the white texture.
    const SURFHANDLE greenTexture = oapiRegisterExhaustTexture("RWN_Strobe_Green");
    const SURFHANDLE redTexture = oapiRegisterExhaustTexture("RWN_Strobe_Red");
    oapiRegisterExhaustTexture("RWN_Strobe_White");

    // Thrusters 0 to 3: the four strobes, all at the origin.
    // clang-format off
    //                                             position   direction   max thrust [N] tank
    strobeThrusters[kRedStrobe]   = CreateThruster({0, 0, 0}, {0, 0,  1}, kStrobeThrust, strobeTank, kIsp, kIspRef, kPressureRef);
    strobeThrusters[kGreenStrobe] = CreateThruster({0, 0, 0}, {0, 0, -1}, kStrobeThrust, strobeTank, kIsp, kIspRef, kPressureRef);
    strobeThrusters[kFlare]       = CreateThruster({0, 0, 0}, {0, 0, -1}, kStrobeThrust, strobeTank, kIsp, kIspRef, kPressureRef);
    strobeThrusters[kSpareStrobe] = CreateThruster({0, 0, 0}, {0, 0, -1}, kStrobeThrust, strobeTank, kIsp, kIspRef, kPressureRef);
    // clang-format on

    // Exhausts in the reverse order of their thrusters; the flare takes the
    // host's default texture, and the spare strobe has no exhaust.
    // clang-format off
    //         thruster                       length  width  position   direction   texture
    AddExhaust(strobeThrusters[kFlare],       100.0,  100.0, {0, 0, 0}, {0, 0, -1}, nullptr);
    AddExhaust(strobeThrusters[kGreenStrobe], 40.0,   40.0,  {0, 0, 0}, {0, 0, -1}, greenTexture);
    AddExhaust(strobeThrusters[kRedStrobe],   20.0,   20.0,  {0, 0, 0}, {0, 0, -1}, redTexture);
    // clang-format on

    // Thruster 4, the push engine, alone in the main-engine group.
    // clang-format off
    //                            position   direction             max thrust [N] tank
    pushThruster = CreateThruster({0, 0, 0}, kDomeVariant.pushDir, kPushThrust,   countdownTank, kIsp, kIspRef, kPressureRef);
    CreateThrusterGroup(&pushThruster, 1, THGROUP_MAIN);
    // clang-format on

    // The mesh, last.
    const MESHHANDLE mesh = oapiLoadMeshGlobal(kDomeVariant.meshName);
    AddMesh(mesh, nullptr);
}

void DomeVessel::loadState(FILEHANDLE scn, void* status) {
    frame::loadDefaultState(*this, scn, status);
}

void DomeVessel::saveState(FILEHANDLE scn) { frame::saveDefaultState(*this, scn); }

void DomeVessel::timestep(double) {
    SetPropellantMass(strobeTank, kStrobeTankTopUp);
    if (attachedToParent()) {
        refillCountdownTank();
        return;
    }
    SetThrusterLevel(pushThruster, kPushLevel);
    // Four separate tests, each against a fresh reading of the countdown mass:
    // one frame may pass several of them, and the last level set wins.
    if (countdownMass() < kFirstFlareBelow) SetThrusterLevel(strobeThrusters[kFlare], kFirstFlareLevel);
    if (countdownMass() < kSecondFlareBelow) SetThrusterLevel(strobeThrusters[kFlare], kSecondFlareLevel);
    if (countdownMass() < kThirdFlareBelow) SetThrusterLevel(strobeThrusters[kFlare], kThirdFlareLevel);
    if (countdownMass() < kEndBelow) {
        switchStrobesOff();
        oapiDeleteVessel(GetHandle(), nullptr);
    }
}

int DomeVessel::consumeKey(DWORD key) {
    if (key != OAPI_KEY_K) return 0;
    refillCountdownTank();
    return 1;
}

void DomeVessel::refillCountdownTank() const { SetPropellantMass(countdownTank, kCountdownRefill); }

bool DomeVessel::attachedToParent() const {
    return GetAttachmentStatus(GetAttachmentHandle(true, 0)) != nullptr;
}

double DomeVessel::countdownMass() const { return GetPropellantMass(countdownTank); }

void DomeVessel::switchStrobesOff() const {
    SetThrusterLevel(strobeThrusters[kRedStrobe], 0.0);
    SetThrusterLevel(strobeThrusters[kGreenStrobe], 0.0);
    SetThrusterLevel(strobeThrusters[kFlare], 0.0);
}
