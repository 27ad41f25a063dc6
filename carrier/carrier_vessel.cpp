#include "carrier/carrier_vessel.h"

#include <array>

#include "frame/default_state.h"

namespace {

// Every thruster of the carrier, the strobes included, shares these.
constexpr double kIsp = 640000.0;          // vacuum specific impulse [m/s]
constexpr double kIspRef = 0.0;            // specific impulse at the reference pressure [m/s]
constexpr double kPressureRef = 101400.0;  // reference pressure [Pa]

// Dome mounts: points on the carrier that carry a child, none of them loose.
constexpr bool kParentSide = false;
constexpr bool kFixed = false;
constexpr double kReleaseVelocity = 1.0;  // [m/s]

// Tanks, created full and refilled to capacity in every frame.
constexpr double kFillToCapacity = -1.0;
constexpr double kFullEfficiency = 1.0;
constexpr double kMainTankCapacity = 100000.0;     // [kg]
constexpr double kAttitudeTankCapacity = 10000.0;  // [kg]
constexpr double kStrobeTankCapacity = 1.0;        // [kg]

// Navigation strobes: five 1.1 m square sprites on two thrusters.
constexpr double kStrobeThrust = 0.0001;  // [N]
constexpr double kLightSize = 1.1;        // length and width [m]

// The cycle is 101 frames: lit for the counts 1 to 54, dark for 55 to 100 and 0.
constexpr std::int32_t kLastCount = 100;
constexpr std::int32_t kLightsOnCount = 1;
constexpr std::int32_t kLightsOffCount = 55;
constexpr double kStrobeOnLevel = 0.5;
constexpr double kStrobeOffLevel = 0.0;

constexpr double kEngineThrust = 1000000.0;   // main and retro engine [N]
constexpr double kAttitudeThrust = 100000.0;  // every attitude thruster [N]

}  // namespace

CarrierVessel::CarrierVessel(OBJHANDLE hVessel, int flightModel) noexcept
    : VESSEL(hVessel, flightModel), frameCounter(0) {}

// The order of the calls is part of the definition: the host numbers tanks,
// thrusters, exhausts and attachment points in the order they are created.
void CarrierVessel::setClassCaps(FILEHANDLE) {
    defineHull();
    defineDomeMounts();
    InitNavRadios(4);
    defineTanks();
    defineStrobes();
    defineEngines();
    defineAttitudeThrusters();
    defineMesh();
}

// Hull, camera, transponder and the one docking port.
void CarrierVessel::defineHull() const {
    SetSize(810.5);
    SetEmptyMass(1000000.0);
    SetCW(0.09, 0.09, 2.0, 1.4);
    SetWingAspect(0.7);
    SetWingEffectiveness(2.5);
    SetCrossSections({22724.0, 113619.0, 14752.0});
    SetSurfaceFrictionCoeff(0.07, 0.3);
    SetWingAspect(0.7);
    SetRotDrag({0.1, 0.13, 0.04});
    SetPMI({6870.5, 15636.1, 9380.7});
    SetTrimScale(0.0);
    SetCameraOffset({-49.672695, 52.192795, 36.191025});
    EnableTransponder(true);
    SetDockParams({0.0, -1.316294, 3.385849}, {0.0, -1.0, 0.0}, {0.0, 0.0, 1.0});
}

// Mounts D1 to D6; the host numbers them 0 to 5 in this order, and the keys
// 1 to 6 release them by that number. D1 to D3 form the fore ring, D4 to D6
// the aft ring; each mount points along y, away from the z axis.
void CarrierVessel::defineDomeMounts() const {
    // clang-format off
    //               side         position [m]                          direction         rotation ref     id    loose
    CreateAttachment(kParentSide, { -0.350251,  51.193764, 556.551758}, {0.0,  1.0, 0.0}, {0.0, 0.0, 1.0}, "D1", kFixed);
    CreateAttachment(kParentSide, { 43.081444, -27.596663, 556.551758}, {0.0, -1.0, 0.0}, {0.0, 0.0, 1.0}, "D2", kFixed);
    CreateAttachment(kParentSide, { -43.78207, -27.596891, 556.552124}, {0.0, -1.0, 0.0}, {0.0, 0.0, 1.0}, "D3", kFixed);
    CreateAttachment(kParentSide, { -0.279264, -51.368095, 347.742828}, {0.0, -1.0, 0.0}, {0.0, 0.0, 1.0}, "D4", kFixed);
    CreateAttachment(kParentSide, { 43.050297,  27.422325, 347.742798}, {0.0,  1.0, 0.0}, {0.0, 0.0, 1.0}, "D5", kFixed);
    CreateAttachment(kParentSide, {-43.506683,  27.524502, 347.742706}, {0.0,  1.0, 0.0}, {0.0, 0.0, 1.0}, "D6", kFixed);
    // clang-format on
}

// Host tank indices 0, 1 and 2, in this order.
void CarrierVessel::defineTanks() {
    // clang-format off
    //                                      capacity [kg]          initial mass     efficiency
    mainTank     = CreatePropellantResource(kMainTankCapacity,     kFillToCapacity, kFullEfficiency);  // engines
    attitudeTank = CreatePropellantResource(kAttitudeTankCapacity, kFillToCapacity, kFullEfficiency);  // attitude
    strobeTank   = CreatePropellantResource(kStrobeTankCapacity,   kFillToCapacity, kFullEfficiency);  // strobes
    // clang-format on
}

// Three textures, the two strobe thrusters (the carrier's first thrusters)
// and their five lights: three white ones aft, green (-x) and red (+x) fore.
// Every light points along -z, the fore pair too, although its thruster
// pushes along -z itself.
void CarrierVessel::defineStrobes() {
    const SURFHANDLE redTexture = oapiRegisterExhaustTexture("TS_Strobe_Red");
    const SURFHANDLE greenTexture = oapiRegisterExhaustTexture("TS_Strobe_Green");
    const SURFHANDLE whiteTexture = oapiRegisterExhaustTexture("TS_Strobe_White");

    // clang-format off
    //                                  position   direction   max thrust [N] tank
    aftStrobeThruster  = CreateThruster({0, 0, 0}, {0, 0,  1}, kStrobeThrust, strobeTank, kIsp, kIspRef, kPressureRef);
    foreStrobeThruster = CreateThruster({0, 0, 0}, {0, 0, -1}, kStrobeThrust, strobeTank, kIsp, kIspRef, kPressureRef);

    //         thruster            length      width       position [m]                           direction   texture
    AddExhaust(aftStrobeThruster,  kLightSize, kLightSize, { 93.536461, -65.647812, -744.260986}, {0, 0, -1}, whiteTexture);
    AddExhaust(aftStrobeThruster,  kLightSize, kLightSize, {-94.515144, -65.647797, -744.260986}, {0, 0, -1}, whiteTexture);
    AddExhaust(aftStrobeThruster,  kLightSize, kLightSize, { -0.244042, 114.994202, -744.261292}, {0, 0, -1}, whiteTexture);
    AddExhaust(foreStrobeThruster, kLightSize, kLightSize, {-32.865219,  14.440341,  768.193115}, {0, 0, -1}, greenTexture);
    AddExhaust(foreStrobeThruster, kLightSize, kLightSize, { 32.865219,  14.440341,  768.193115}, {0, 0, -1}, redTexture);
    // clang-format on
}

// Each engine's handle is also the one-entry handle array of its group.
void CarrierVessel::defineEngines() {
    // clang-format off
    //                             position   direction   max thrust [N] tank
    mainThruster  = CreateThruster({0, 0, 0}, {0, 0,  1}, kEngineThrust, mainTank, kIsp, kIspRef, kPressureRef);
    CreateThrusterGroup(&mainThruster, 1, THGROUP_MAIN);
    retroThruster = CreateThruster({0, 0, 0}, {0, 0, -1}, kEngineThrust, mainTank, kIsp, kIspRef, kPressureRef);
    CreateThrusterGroup(&retroThruster, 1, THGROUP_RETRO);
    // clang-format on
}

// Six batches. Each creates its thrusters into the slots, then its two groups
// from the slot array; the next batch of the same kind overwrites the slots,
// which the host has copied by then. The rotation thrusters sit 200 m from the
// origin and form couples; the translation thrusters all sit at the origin.
void CarrierVessel::defineAttitudeThrusters() const {
    std::array<THRUSTER_HANDLE, 4> rotationSlots{};
    std::array<THRUSTER_HANDLE, 4> translationSlots{};

    // clang-format off
    //                                   position [m]     direction     max thrust [N]   tank
    // Pitch (host thrusters 4 to 7)
    rotationSlots[0]    = CreateThruster({   0, 0, -200}, { 0,  1,  0}, kAttitudeThrust, attitudeTank, kIsp, kIspRef, kPressureRef);
    rotationSlots[1]    = CreateThruster({   0, 0,  200}, { 0, -1,  0}, kAttitudeThrust, attitudeTank, kIsp, kIspRef, kPressureRef);
    rotationSlots[2]    = CreateThruster({   0, 0, -200}, { 0, -1,  0}, kAttitudeThrust, attitudeTank, kIsp, kIspRef, kPressureRef);
    rotationSlots[3]    = CreateThruster({   0, 0,  200}, { 0,  1,  0}, kAttitudeThrust, attitudeTank, kIsp, kIspRef, kPressureRef);
    CreateThrusterGroup(&rotationSlots[0], 2, THGROUP_ATT_PITCHDOWN);
    CreateThrusterGroup(&rotationSlots[2], 2, THGROUP_ATT_PITCHUP);

    // Bank (host thrusters 8 to 11)
    rotationSlots[0]    = CreateThruster({ 200, 0,    0}, { 0, -1,  0}, kAttitudeThrust, attitudeTank, kIsp, kIspRef, kPressureRef);
    rotationSlots[1]    = CreateThruster({-200, 0,    0}, { 0,  1,  0}, kAttitudeThrust, attitudeTank, kIsp, kIspRef, kPressureRef);
    rotationSlots[2]    = CreateThruster({ 200, 0,    0}, { 0,  1,  0}, kAttitudeThrust, attitudeTank, kIsp, kIspRef, kPressureRef);
    rotationSlots[3]    = CreateThruster({-200, 0,    0}, { 0, -1,  0}, kAttitudeThrust, attitudeTank, kIsp, kIspRef, kPressureRef);
    CreateThrusterGroup(&rotationSlots[0], 2, THGROUP_ATT_BANKRIGHT);
    CreateThrusterGroup(&rotationSlots[2], 2, THGROUP_ATT_BANKLEFT);

    // Yaw (host thrusters 12 to 15)
    rotationSlots[0]    = CreateThruster({   0, 0, -200}, {-1,  0,  0}, kAttitudeThrust, attitudeTank, kIsp, kIspRef, kPressureRef);
    rotationSlots[1]    = CreateThruster({   0, 0,  200}, { 1,  0,  0}, kAttitudeThrust, attitudeTank, kIsp, kIspRef, kPressureRef);
    rotationSlots[2]    = CreateThruster({   0, 0, -200}, { 1,  0,  0}, kAttitudeThrust, attitudeTank, kIsp, kIspRef, kPressureRef);
    rotationSlots[3]    = CreateThruster({   0, 0,  200}, {-1,  0,  0}, kAttitudeThrust, attitudeTank, kIsp, kIspRef, kPressureRef);
    CreateThrusterGroup(&rotationSlots[0], 2, THGROUP_ATT_YAWRIGHT);
    CreateThrusterGroup(&rotationSlots[2], 2, THGROUP_ATT_YAWLEFT);

    // Vertical (host thrusters 16 and 17): one thruster per group
    translationSlots[0] = CreateThruster({   0, 0,    0}, { 0,  1,  0}, kAttitudeThrust, attitudeTank, kIsp, kIspRef, kPressureRef);
    translationSlots[1] = CreateThruster({   0, 0,    0}, { 0, -1,  0}, kAttitudeThrust, attitudeTank, kIsp, kIspRef, kPressureRef);
    CreateThrusterGroup(&translationSlots[0], 1, THGROUP_ATT_UP);
    CreateThrusterGroup(&translationSlots[1], 1, THGROUP_ATT_DOWN);

    // Longitudinal (host thrusters 18 to 21)
    translationSlots[0] = CreateThruster({   0, 0,    0}, { 0,  0,  1}, kAttitudeThrust, attitudeTank, kIsp, kIspRef, kPressureRef);
    translationSlots[1] = CreateThruster({   0, 0,    0}, { 0,  0,  1}, kAttitudeThrust, attitudeTank, kIsp, kIspRef, kPressureRef);
    translationSlots[2] = CreateThruster({   0, 0,    0}, { 0,  0, -1}, kAttitudeThrust, attitudeTank, kIsp, kIspRef, kPressureRef);
    translationSlots[3] = CreateThruster({   0, 0,    0}, { 0,  0, -1}, kAttitudeThrust, attitudeTank, kIsp, kIspRef, kPressureRef);
    CreateThrusterGroup(&translationSlots[0], 2, THGROUP_ATT_FORWARD);
    CreateThrusterGroup(&translationSlots[2], 2, THGROUP_ATT_BACK);

    // Lateral (host thrusters 22 to 25)
    translationSlots[0] = CreateThruster({   0, 0,    0}, { 1,  0,  0}, kAttitudeThrust, attitudeTank, kIsp, kIspRef, kPressureRef);
    translationSlots[1] = CreateThruster({   0, 0,    0}, { 1,  0,  0}, kAttitudeThrust, attitudeTank, kIsp, kIspRef, kPressureRef);
    translationSlots[2] = CreateThruster({   0, 0,    0}, {-1,  0,  0}, kAttitudeThrust, attitudeTank, kIsp, kIspRef, kPressureRef);
    translationSlots[3] = CreateThruster({   0, 0,    0}, {-1,  0,  0}, kAttitudeThrust, attitudeTank, kIsp, kIspRef, kPressureRef);
    CreateThrusterGroup(&translationSlots[0], 2, THGROUP_ATT_RIGHT);
    CreateThrusterGroup(&translationSlots[2], 2, THGROUP_ATT_LEFT);
    // clang-format on
}

void CarrierVessel::defineMesh() {
    const MESHHANDLE mesh = oapiLoadMeshGlobal("Tamsorel");
    meshIndex = AddMesh(mesh, nullptr);
    SetMeshVisibilityMode(meshIndex, MESHVIS_ALWAYS);
}

void CarrierVessel::loadState(FILEHANDLE scn, void* status) {
    frame::loadDefaultState(*this, scn, status);
}

void CarrierVessel::saveState(FILEHANDLE scn) { frame::saveDefaultState(*this, scn); }

void CarrierVessel::timestep(double) {
    topUpTanks();
    advanceStrobeCycle();
}

void CarrierVessel::topUpTanks() const {
    SetPropellantMass(strobeTank, kStrobeTankCapacity);
    SetPropellantMass(mainTank, kMainTankCapacity);
    SetPropellantMass(attitudeTank, kAttitudeTankCapacity);
}

void CarrierVessel::advanceStrobeCycle() {
    ++frameCounter;
    if (frameCounter > kLastCount) frameCounter = 0;
    if (frameCounter == kLightsOffCount) setStrobeLevel(kStrobeOffLevel);
    if (frameCounter == kLightsOnCount) setStrobeLevel(kStrobeOnLevel);
}

void CarrierVessel::setStrobeLevel(double level) const {
    SetThrusterLevel(aftStrobeThruster, level);
    SetThrusterLevel(foreStrobeThruster, level);
}

int CarrierVessel::consumeKey(DWORD key) {
    if (key < OAPI_KEY_1 || key > OAPI_KEY_6) return 0;
    releaseMount(key - OAPI_KEY_1);
    return 1;
}

bool CarrierVessel::releaseMount(std::uint32_t mountIndex) {
    const ATTACHMENTHANDLE mount = GetAttachmentHandle(kParentSide, mountIndex);
    return DetachChild(mount, kReleaseVelocity);
}
