#include "carrier/carrier_vessel.h"

#include <array>
#include <cstddef>
#include <span>

#include "frame/default_state.h"

namespace {

// Every thruster of the carrier, the strobes included, shares these.
constexpr double kIsp = 640000.0;           // vacuum specific impulse [m/s]
constexpr double kIspRef = 0.0;             // specific impulse at the reference pressure [m/s]
constexpr double kPressureRef = 101400.0;   // reference pressure [Pa]

// --- Dome mounts ------------------------------------------------------------
// Parent-side points; the host numbers them 0 to 5 in this order, and the
// keys 1 to 6 release them by that number.
struct DomeMount {
    const char* id;
    VECTOR3 pos;  // [m]
    VECTOR3 dir;
    VECTOR3 rot;
};
constexpr std::array<DomeMount, 6> kDomeMounts = {{
    {"D1", {-0.350251, 51.193764, 556.551758}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}},
    {"D2", {43.081444, -27.596663, 556.551758}, {0.0, -1.0, 0.0}, {0.0, 0.0, 1.0}},
    {"D3", {-43.78207, -27.596891, 556.552124}, {0.0, -1.0, 0.0}, {0.0, 0.0, 1.0}},
    {"D4", {-0.279264, -51.368095, 347.742828}, {0.0, -1.0, 0.0}, {0.0, 0.0, 1.0}},
    {"D5", {43.050297, 27.422325, 347.742798}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}},
    {"D6", {-43.506683, 27.524502, 347.742706}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}},
}};
constexpr double kReleaseVelocity = 1.0;  // [m/s]

// --- Tanks ------------------------------------------------------------------
// Created in this order (host indices 0, 1, 2) and refilled to capacity in
// every frame.
struct TankSpec {
    double capacity;     // [kg]
    double initialMass;  // -1 fills the tank
    double efficiency;
};
constexpr TankSpec kMainTank{100000.0, -1.0, 1.0};      // main and retro engine
constexpr TankSpec kAttitudeTank{10000.0, -1.0, 1.0};   // the 22 attitude thrusters
constexpr TankSpec kStrobeTank{1.0, -1.0, 1.0};         // the two strobe thrusters

// --- Navigation strobes -----------------------------------------------------
enum StrobeTexture : std::size_t { red, green, white };

constexpr double kStrobeThrust = 0.0001;  // [N]

enum class StrobeThruster { aft, fore };
struct StrobeLight {
    StrobeThruster thruster;
    VECTOR3 pos;  // [m]
    StrobeTexture texture;
};
// All five lights are 1.1 m square sprites pointing along -z, the fore pair
// too, although its thruster pushes along -z itself.
constexpr double kLightLength = 1.1;
constexpr double kLightWidth = 1.1;
constexpr VECTOR3 kLightDir{0.0, 0.0, -1.0};
constexpr std::array<StrobeLight, 5> kStrobeLights = {{
    {StrobeThruster::aft, {93.536461, -65.647812, -744.260986}, white},
    {StrobeThruster::aft, {-94.515144, -65.647797, -744.260986}, white},
    {StrobeThruster::aft, {-0.244042, 114.994202, -744.261292}, white},
    {StrobeThruster::fore, {-32.865219, 14.440341, 768.193115}, green},
    {StrobeThruster::fore, {32.865219, 14.440341, 768.193115}, red},
}};

// The cycle is 101 frames: lit for the counts 1 to 54, dark for 55 to 100 and 0.
constexpr std::int32_t kLastCount = 100;
constexpr std::int32_t kLightsOnCount = 1;
constexpr std::int32_t kLightsOffCount = 55;
constexpr double kStrobeOnLevel = 0.5;
constexpr double kStrobeOffLevel = 0.0;

// --- Main and retro engine --------------------------------------------------
constexpr double kEngineThrust = 1000000.0;  // [N]

// --- Attitude thrusters -----------------------------------------------------
// Six batches. Each creates its thrusters into the slots named, then its two
// groups from the slot array; the next batch of the same kind overwrites the
// slots, which the host has copied by then.
constexpr double kAttitudeThrust = 100000.0;  // [N]

using Slots = std::array<THRUSTER_HANDLE, 4>;

struct AttitudeThruster {
    VECTOR3 pos;  // [m]
    VECTOR3 dir;
    std::size_t slot;
};
struct AttitudeGroup {
    THGROUP_TYPE type;
    std::size_t firstSlot;
    int count;
};
struct AttitudeBatch {
    std::span<const AttitudeThruster> thrusters;
    std::array<AttitudeGroup, 2> groups;
};

// Rotation thrusters, 200 m from the origin (host indices 4 to 15).
constexpr AttitudeThruster kPitchThrusters[] = {
    {{0, 0, -200}, {0, 1, 0}, 0},
    {{0, 0, 200}, {0, -1, 0}, 1},
    {{0, 0, -200}, {0, -1, 0}, 2},
    {{0, 0, 200}, {0, 1, 0}, 3},
};
constexpr AttitudeThruster kBankThrusters[] = {
    {{200, 0, 0}, {0, -1, 0}, 0},
    {{-200, 0, 0}, {0, 1, 0}, 1},
    {{200, 0, 0}, {0, 1, 0}, 2},
    {{-200, 0, 0}, {0, -1, 0}, 3},
};
constexpr AttitudeThruster kYawThrusters[] = {
    {{0, 0, -200}, {-1, 0, 0}, 0},
    {{0, 0, 200}, {1, 0, 0}, 1},
    {{0, 0, -200}, {1, 0, 0}, 2},
    {{0, 0, 200}, {-1, 0, 0}, 3},
};
// Translation thrusters, all at the origin (host indices 16 to 25).
constexpr AttitudeThruster kVerticalThrusters[] = {
    {{0, 0, 0}, {0, 1, 0}, 0},
    {{0, 0, 0}, {0, -1, 0}, 1},
};
constexpr AttitudeThruster kLongitudinalThrusters[] = {
    {{0, 0, 0}, {0, 0, 1}, 0},
    {{0, 0, 0}, {0, 0, 1}, 1},
    {{0, 0, 0}, {0, 0, -1}, 2},
    {{0, 0, 0}, {0, 0, -1}, 3},
};
constexpr AttitudeThruster kLateralThrusters[] = {
    {{0, 0, 0}, {1, 0, 0}, 0},
    {{0, 0, 0}, {1, 0, 0}, 1},
    {{0, 0, 0}, {-1, 0, 0}, 2},
    {{0, 0, 0}, {-1, 0, 0}, 3},
};

constexpr AttitudeBatch kPitch{kPitchThrusters,
                               {{{THGROUP_ATT_PITCHDOWN, 0, 2}, {THGROUP_ATT_PITCHUP, 2, 2}}}};
constexpr AttitudeBatch kBank{kBankThrusters,
                              {{{THGROUP_ATT_BANKRIGHT, 0, 2}, {THGROUP_ATT_BANKLEFT, 2, 2}}}};
constexpr AttitudeBatch kYaw{kYawThrusters,
                             {{{THGROUP_ATT_YAWRIGHT, 0, 2}, {THGROUP_ATT_YAWLEFT, 2, 2}}}};
constexpr AttitudeBatch kVertical{kVerticalThrusters,
                                  {{{THGROUP_ATT_UP, 0, 1}, {THGROUP_ATT_DOWN, 1, 1}}}};
constexpr AttitudeBatch kLongitudinal{kLongitudinalThrusters,
                                      {{{THGROUP_ATT_FORWARD, 0, 2}, {THGROUP_ATT_BACK, 2, 2}}}};
constexpr AttitudeBatch kLateral{kLateralThrusters,
                                 {{{THGROUP_ATT_RIGHT, 0, 2}, {THGROUP_ATT_LEFT, 2, 2}}}};

void defineAttitudeBatch(const VESSEL& vessel, PROPELLANT_HANDLE tank, const AttitudeBatch& batch,
                         Slots& slots) {
    for (const AttitudeThruster& thruster : batch.thrusters)
        slots[thruster.slot] = vessel.CreateThruster(thruster.pos, thruster.dir, kAttitudeThrust,
                                                     tank, kIsp, kIspRef, kPressureRef);
    for (const AttitudeGroup& group : batch.groups)
        vessel.CreateThrusterGroup(&slots[group.firstSlot], group.count, group.type);
}

PROPELLANT_HANDLE createTank(const VESSEL& vessel, const TankSpec& tank) {
    return vessel.CreatePropellantResource(tank.capacity, tank.initialMass, tank.efficiency);
}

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

void CarrierVessel::defineDomeMounts() const {
    for (const DomeMount& mount : kDomeMounts)
        CreateAttachment(false, mount.pos, mount.dir, mount.rot, mount.id, false);
}

void CarrierVessel::defineTanks() {
    mainTank = createTank(*this, kMainTank);
    attitudeTank = createTank(*this, kAttitudeTank);
    strobeTank = createTank(*this, kStrobeTank);
}

// Three textures, the two strobe thrusters (the carrier's first thrusters)
// and their five lights.
void CarrierVessel::defineStrobes() {
    std::array<SURFHANDLE, 3> textures{};
    textures[red] = oapiRegisterExhaustTexture("TS_Strobe_Red");
    textures[green] = oapiRegisterExhaustTexture("TS_Strobe_Green");
    textures[white] = oapiRegisterExhaustTexture("TS_Strobe_White");

    aftStrobeThruster = CreateThruster({0, 0, 0}, {0, 0, 1}, kStrobeThrust, strobeTank, kIsp,
                                       kIspRef, kPressureRef);
    foreStrobeThruster = CreateThruster({0, 0, 0}, {0, 0, -1}, kStrobeThrust, strobeTank, kIsp,
                                        kIspRef, kPressureRef);

    for (const StrobeLight& light : kStrobeLights) {
        const THRUSTER_HANDLE thruster =
            light.thruster == StrobeThruster::aft ? aftStrobeThruster : foreStrobeThruster;
        AddExhaust(thruster, kLightLength, kLightWidth, light.pos, kLightDir,
                   textures[light.texture]);
    }
}

// Each engine's handle is also the one-entry handle array of its group.
void CarrierVessel::defineEngines() {
    mainThruster = CreateThruster({0, 0, 0}, {0, 0, 1}, kEngineThrust, mainTank, kIsp, kIspRef,
                                  kPressureRef);
    CreateThrusterGroup(&mainThruster, 1, THGROUP_MAIN);
    retroThruster = CreateThruster({0, 0, 0}, {0, 0, -1}, kEngineThrust, mainTank, kIsp, kIspRef,
                                   kPressureRef);
    CreateThrusterGroup(&retroThruster, 1, THGROUP_RETRO);
}

void CarrierVessel::defineAttitudeThrusters() const {
    Slots rotationSlots{};
    Slots translationSlots{};
    defineAttitudeBatch(*this, attitudeTank, kPitch, rotationSlots);
    defineAttitudeBatch(*this, attitudeTank, kBank, rotationSlots);
    defineAttitudeBatch(*this, attitudeTank, kYaw, rotationSlots);
    defineAttitudeBatch(*this, attitudeTank, kVertical, translationSlots);
    defineAttitudeBatch(*this, attitudeTank, kLongitudinal, translationSlots);
    defineAttitudeBatch(*this, attitudeTank, kLateral, translationSlots);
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
    SetPropellantMass(strobeTank, kStrobeTank.capacity);
    SetPropellantMass(mainTank, kMainTank.capacity);
    SetPropellantMass(attitudeTank, kAttitudeTank.capacity);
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
    const ATTACHMENTHANDLE mount = GetAttachmentHandle(false, mountIndex);
    return DetachChild(mount, kReleaseVelocity);
}
