// The carrier module Tamsorel, loaded from its built file by the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "frame/host/keys.h"
#include "host/core/host.h"
#include "tests/support/host_fixture.h"

namespace {

using vh::Vec3;
using vh::VesselId;
using vh::operator+=;
using vh::operator-;
using vh::operator*;

// What one class-caps call asks of the host, in order.
const std::vector<std::string> kClassCapsCalls = {
    "SetSize(810.5)",
    "SetEmptyMass(1000000)",
    "SetCW(0.09, 0.09, 2, 1.4)",
    "SetWingAspect(0.7)",
    "SetWingEffectiveness(2.5)",
    "SetCrossSections((22724, 113619, 14752))",
    "SetSurfaceFrictionCoeff(0.07, 0.3)",
    "SetWingAspect(0.7)",
    "SetRotDrag((0.1, 0.13, 0.04))",
    "SetPMI((6870.5, 15636.1, 9380.7))",
    "SetTrimScale(0)",
    "SetCameraOffset((-49.672695, 52.192795, 36.191025))",
    "EnableTransponder(true)",
    "SetDockParams((0, -1.316294, 3.385849), (0, -1, 0), (0, 0, 1))",
    R"(CreateAttachment(false, (-0.350251, 51.193764, 556.551758), (0, 1, 0), (0, 0, 1), "D1", false))",
    R"(CreateAttachment(false, (43.081444, -27.596663, 556.551758), (0, -1, 0), (0, 0, 1), "D2", false))",
    R"(CreateAttachment(false, (-43.78207, -27.596891, 556.552124), (0, -1, 0), (0, 0, 1), "D3", false))",
    R"(CreateAttachment(false, (-0.279264, -51.368095, 347.742828), (0, -1, 0), (0, 0, 1), "D4", false))",
    R"(CreateAttachment(false, (43.050297, 27.422325, 347.742798), (0, 1, 0), (0, 0, 1), "D5", false))",
    R"(CreateAttachment(false, (-43.506683, 27.524502, 347.742706), (0, 1, 0), (0, 0, 1), "D6", false))",
    "InitNavRadios(4)",
    "CreatePropellantResource(100000, -1, 1)",
    "CreatePropellantResource(10000, -1, 1)",
    "CreatePropellantResource(1, -1, 1)",
    R"(oapiRegisterExhaustTexture("TS_Strobe_Red"))",
    R"(oapiRegisterExhaustTexture("TS_Strobe_Green"))",
    R"(oapiRegisterExhaustTexture("TS_Strobe_White"))",
    "CreateThruster((0, 0, 0), (0, 0, 1), 0.0001, propellant#2, 640000, 0, 101400)",
    "CreateThruster((0, 0, 0), (0, 0, -1), 0.0001, propellant#2, 640000, 0, 101400)",
    "AddExhaust(thruster#0, 1.1, 1.1, (93.536461, -65.647812, -744.260986), (0, 0, -1), texture#2)",
    "AddExhaust(thruster#0, 1.1, 1.1, (-94.515144, -65.647797, -744.260986), (0, 0, -1), texture#2)",
    "AddExhaust(thruster#0, 1.1, 1.1, (-0.244042, 114.994202, -744.261292), (0, 0, -1), texture#2)",
    "AddExhaust(thruster#1, 1.1, 1.1, (-32.865219, 14.440341, 768.193115), (0, 0, -1), texture#1)",
    "AddExhaust(thruster#1, 1.1, 1.1, (32.865219, 14.440341, 768.193115), (0, 0, -1), texture#0)",
    "CreateThruster((0, 0, 0), (0, 0, 1), 1000000, propellant#0, 640000, 0, 101400)",
    "CreateThrusterGroup([thruster#2], 1, THGROUP_MAIN)",
    "CreateThruster((0, 0, 0), (0, 0, -1), 1000000, propellant#0, 640000, 0, 101400)",
    "CreateThrusterGroup([thruster#3], 1, THGROUP_RETRO)",
    // pitch
    "CreateThruster((0, 0, -200), (0, 1, 0), 100000, propellant#1, 640000, 0, 101400)",
    "CreateThruster((0, 0, 200), (0, -1, 0), 100000, propellant#1, 640000, 0, 101400)",
    "CreateThruster((0, 0, -200), (0, -1, 0), 100000, propellant#1, 640000, 0, 101400)",
    "CreateThruster((0, 0, 200), (0, 1, 0), 100000, propellant#1, 640000, 0, 101400)",
    "CreateThrusterGroup([thruster#4, thruster#5], 2, THGROUP_ATT_PITCHDOWN)",
    "CreateThrusterGroup([thruster#6, thruster#7], 2, THGROUP_ATT_PITCHUP)",
    // bank
    "CreateThruster((200, 0, 0), (0, -1, 0), 100000, propellant#1, 640000, 0, 101400)",
    "CreateThruster((-200, 0, 0), (0, 1, 0), 100000, propellant#1, 640000, 0, 101400)",
    "CreateThruster((200, 0, 0), (0, 1, 0), 100000, propellant#1, 640000, 0, 101400)",
    "CreateThruster((-200, 0, 0), (0, -1, 0), 100000, propellant#1, 640000, 0, 101400)",
    "CreateThrusterGroup([thruster#8, thruster#9], 2, THGROUP_ATT_BANKRIGHT)",
    "CreateThrusterGroup([thruster#10, thruster#11], 2, THGROUP_ATT_BANKLEFT)",
    // yaw
    "CreateThruster((0, 0, -200), (-1, 0, 0), 100000, propellant#1, 640000, 0, 101400)",
    "CreateThruster((0, 0, 200), (1, 0, 0), 100000, propellant#1, 640000, 0, 101400)",
    "CreateThruster((0, 0, -200), (1, 0, 0), 100000, propellant#1, 640000, 0, 101400)",
    "CreateThruster((0, 0, 200), (-1, 0, 0), 100000, propellant#1, 640000, 0, 101400)",
    "CreateThrusterGroup([thruster#12, thruster#13], 2, THGROUP_ATT_YAWRIGHT)",
    "CreateThrusterGroup([thruster#14, thruster#15], 2, THGROUP_ATT_YAWLEFT)",
    // vertical
    "CreateThruster((0, 0, 0), (0, 1, 0), 100000, propellant#1, 640000, 0, 101400)",
    "CreateThruster((0, 0, 0), (0, -1, 0), 100000, propellant#1, 640000, 0, 101400)",
    "CreateThrusterGroup([thruster#16], 1, THGROUP_ATT_UP)",
    "CreateThrusterGroup([thruster#17], 1, THGROUP_ATT_DOWN)",
    // longitudinal
    "CreateThruster((0, 0, 0), (0, 0, 1), 100000, propellant#1, 640000, 0, 101400)",
    "CreateThruster((0, 0, 0), (0, 0, 1), 100000, propellant#1, 640000, 0, 101400)",
    "CreateThruster((0, 0, 0), (0, 0, -1), 100000, propellant#1, 640000, 0, 101400)",
    "CreateThruster((0, 0, 0), (0, 0, -1), 100000, propellant#1, 640000, 0, 101400)",
    "CreateThrusterGroup([thruster#18, thruster#19], 2, THGROUP_ATT_FORWARD)",
    "CreateThrusterGroup([thruster#20, thruster#21], 2, THGROUP_ATT_BACK)",
    // lateral
    "CreateThruster((0, 0, 0), (1, 0, 0), 100000, propellant#1, 640000, 0, 101400)",
    "CreateThruster((0, 0, 0), (1, 0, 0), 100000, propellant#1, 640000, 0, 101400)",
    "CreateThruster((0, 0, 0), (-1, 0, 0), 100000, propellant#1, 640000, 0, 101400)",
    "CreateThruster((0, 0, 0), (-1, 0, 0), 100000, propellant#1, 640000, 0, 101400)",
    "CreateThrusterGroup([thruster#22, thruster#23], 2, THGROUP_ATT_RIGHT)",
    "CreateThrusterGroup([thruster#24, thruster#25], 2, THGROUP_ATT_LEFT)",
    R"(oapiLoadMeshGlobal("Tamsorel"))",
    "AddMesh(mesh#0, null)",
    "SetMeshVisibilityMode(0, 3)",
};

// Journal lines of the three top-up calls that open each timestep, in the module's order: tank 2
// first, then 0 and 1. The masses are the capacities given to CreatePropellantResource in
// kClassCapsCalls. The tests compare whole vectors, so a swapped order fails just as a wrong
// number does.
const std::vector<std::string> kTopUpCalls = {
    "SetPropellantMass(propellant#2, 1)",
    "SetPropellantMass(propellant#0, 100000)",
    "SetPropellantMass(propellant#1, 10000)",
};

// Builds the expected journal of a frame on which the lights switch: the top-ups first, then
// strobe thrusters 0 and 1 set to the same level.
std::vector<std::string> withLevels(double level) {
    std::vector<std::string> calls = kTopUpCalls;
    // Journal lines are compared as text, so the level must be spelled as the host prints it.
    // Anything other than 0.0 becomes "0.5", so callers pass just 0.0 or 0.5.
    const std::string text = level == 0.0 ? "0" : "0.5";
    calls.push_back("SetThrusterLevel(thruster#0, " + text + ")");
    calls.push_back("SetThrusterLevel(thruster#1, " + text + ")");
    return calls;
}

// The lights after `frames` timesteps of a new carrier: lit for the counts
// 1 to 54 of every 101.
bool litAfter(int frames) {
    // The count wraps to 0 on frame 101, which is dark. Frame 102 gives 1 and is lit, frame 155
    // gives 54 and is the last lit one of that cycle, and frame 156 gives 55 and is dark.
    const int count = frames % 101;
    return count >= 1 && count <= 54;
}

// The sum of what a set of thrusters does to the ship. Both vectors start at zero, so an empty set
// gives no force and no torque.
struct Force {
    Vec3 force{0, 0, 0};
    Vec3 torque{0, 0, 0};  // about the origin
};

// Adds up the listed thrusters at full thrust, whatever their current levels are, so the result
// describes the layout and not a moment of flight. The indices are those of record.thrusters, and
// at() throws on one out of range.
Force forceOf(const vh::VesselRecord& record, std::span<const std::uint32_t> thrusters) {
    Force total;
    for (std::uint32_t index : thrusters) {
        const vh::Thruster& t = record.thrusters.at(index);
        const Vec3 f = t.maxThrust * t.dir;
        total.force += f;
        // Lever arm times force. For the pitch-down pair, 100000 N along +y at z = -200 and 100000
        // N along -y at z = 200 each give 2e7 about +x. The forces cancel while the torques add up
        // to 4e7.
        total.torque += vh::cross(t.pos, f);
    }
    return total;
}

// Finds the first group of the type. That it is also the sole one is checked in
// EveryEngineAndAttitudeThrusterIsInExactlyOneGroup. The reference points into the record, so it
// must not be kept past a change to its groups.
const vh::ThrusterGroup& groupOfType(const vh::VesselRecord& record, THGROUP_TYPE type) {
    const auto it = std::find_if(record.groups.begin(), record.groups.end(),
                                 [&](const vh::ThrusterGroup& g) { return g.type == type; });
    // Throwing ends the test with a message, where dereferencing end() would be undefined
    // behaviour.
    if (it == record.groups.end()) throw std::runtime_error("no group of that type");
    return *it;
}

// Compares component by component and carries on after a mismatch, so one failure can report up to
// three axes. A tolerance of 0.0 demands equal values, which suits directions that were passed as
// whole numbers.
void expectNear(const Vec3& actual, const Vec3& expected, double tolerance = 1e-9) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// Gives each test a new host with one carrier in it. GoogleTest builds the fixture anew per test,
// so the strobe cycle and the journal start from the same point whatever ran before.
class CarrierTest : public ::testing::Test {
protected:
    // Must stay declared above carrier: members are initialised in declaration order, and the next
    // initialiser already uses the host.
    std::unique_ptr<vh::Host> host = vt::makeHost();
    // Creating the vessel here means the class-caps calls are in the journal before a test body
    // starts. Tests that look at later calls therefore have to skip those lines, as callsDuring
    // does.
    VesselId carrier = host->createVessel("Carrier", "Tamsorel");

    const vh::VesselRecord& carrierRecord() const { return host->record(carrier); }

    // The calls one action made for the vessel.
    template <class Action>
    std::vector<std::string> callsDuring(VesselId vessel, Action action) {
        // A line count taken before the action marks where its calls will begin. It is counted per
        // vessel, so the vessel passed here must be the one whose calls are wanted.
        const std::size_t before = host->journal().lines(vessel).size();
        action();
        return vt::callsOf(*host, vessel, before);
    }

    // Runs one frame and returns its calls. The time passed is 0.0 on each frame, yet the strobe
    // cycle advances, so these tests pin a cycle that counts timesteps and not seconds.
    std::vector<std::string> step(VesselId vessel) {
        return callsDuring(vessel, [&] { host->timestep(vessel, 0.0); });
    }

    // Reads the level held in the host's record and not the last journalled call. This lets a test
    // see a level persist over the many frames in which the module sets none.
    double strobeLevel(VesselId vessel, std::uint32_t thruster) const {
        return host->record(vessel).levels.at(thruster);
    }
};

TEST_F(CarrierTest, ClassCapsMakeTheSequenceOfHostCallsInOrder) {
    // The journal holds nothing but the creation calls at this point, so the whole of it can be
    // compared. A single extra, missing or reordered call fails, and so does a number printed
    // differently.
    EXPECT_EQ(host->journal().lines(carrier), kClassCapsCalls);
    EXPECT_EQ(kClassCapsCalls.size(), 75u);
    // Matching the list shows what was asked; this shows that the host refused none of it.
    EXPECT_TRUE(host->misuses().empty());
}

TEST_F(CarrierTest, ANullConfigurationHandleChangesNothing) {
    // The configuration argument is an explicit null here, while the fixture leaves it at its
    // default. The same call list must come out of both.
    const VesselId other = host->createVessel("Other", "Tamsorel", nullptr);
    std::vector<std::string> calls = host->journal().lines(other);
    // The mesh and the textures are registered by name, so the second
    // carrier gets the same host-wide numbers.
    EXPECT_EQ(calls, kClassCapsCalls);
}

TEST_F(CarrierTest, HostNumbersTanksAndThrustersInCreationOrder) {
    const vh::VesselRecord& r = carrierRecord();
    // The count is an ASSERT because the lines below index the tanks directly; going on with fewer
    // would read past the end.
    ASSERT_EQ(r.tanks.size(), 3u);
    EXPECT_EQ(r.tanks[0].capacity, 100000.0);  // main
    EXPECT_EQ(r.tanks[1].capacity, 10000.0);   // attitude
    EXPECT_EQ(r.tanks[2].capacity, 1.0);       // strobe
    // The tanks were created with a mass of -1, and the host turns that into a full tank.
    for (const vh::Tank& tank : r.tanks) EXPECT_EQ(tank.mass, tank.capacity);

    ASSERT_EQ(r.thrusters.size(), 26u);
    const vh::ThrusterGroup& main = groupOfType(r, THGROUP_MAIN);
    const vh::ThrusterGroup& retro = groupOfType(r, THGROUP_RETRO);
    EXPECT_EQ(main.thrusters, std::pmr::vector<std::uint32_t>{2});
    EXPECT_EQ(retro.thrusters, std::pmr::vector<std::uint32_t>{3});
    for (std::uint32_t i = 0; i < 26; ++i) {
        // Tanks are numbered by creation, not by use: strobe thrusters 0 and 1 draw on tank 2, the
        // main and retro engines 2 and 3 on tank 0, and thrusters 4 to 25 on tank 1.
        const std::uint32_t expectedTank = i < 2 ? 2 : i < 4 ? 0 : 1;
        EXPECT_EQ(r.thrusters[i].tank, expectedTank) << "thruster " << i;
        EXPECT_EQ(r.thrusters[i].isp, 640000.0);
        EXPECT_EQ(r.thrusterReferences[i].ispRef, 0.0);
        EXPECT_EQ(r.thrusterReferences[i].pRef, 101400.0);
    }
    // Nothing but the strobe thrusters carries an exhaust.
    for (const vh::Exhaust& exhaust : r.exhausts) EXPECT_LT(exhaust.thruster, 2u);

    ASSERT_EQ(r.meshes.size(), 1u);
    // The vessel's mesh entry holds a host-wide number, which the registry turns back into the
    // registered name.
    EXPECT_EQ(host->meshRegistry().at(r.meshes[0].mesh), "Tamsorel");
    EXPECT_FALSE(r.meshes[0].hasOffset);
    // This is the mode 3 of the SetMeshVisibilityMode call in kClassCapsCalls, seen as the host
    // stored it.
    EXPECT_EQ(r.meshes[0].visibility, MESHVIS_ALWAYS);
    ASSERT_EQ(r.docks.size(), 1u);
    EXPECT_EQ(r.hull.navRadios, 4u);
    EXPECT_TRUE(r.hull.transponder);
}

// Each rotation group turns the ship about its own axis in its own sense and
// pushes it nowhere: the point `probe` moves towards `moves`.
struct RotationCase {
    THGROUP_TYPE type;
    Vec3 axis;
    Vec3 probe;
    Vec3 moves;
};
// Each probe is a unit vector at right angles to its axis, so its motion has a clear direction.
// For bank right the torque points along -z, and (0, 0, -1) x (1, 0, 0) = (0, -1, 0): the right
// side goes down.
const RotationCase kRotationCases[] = {
    {THGROUP_ATT_PITCHUP, {1, 0, 0}, {0, 0, 1}, {0, 1, 0}},     // nose up
    {THGROUP_ATT_PITCHDOWN, {1, 0, 0}, {0, 0, 1}, {0, -1, 0}},  // nose down
    {THGROUP_ATT_YAWRIGHT, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}},    // nose right
    {THGROUP_ATT_YAWLEFT, {0, 1, 0}, {0, 0, 1}, {-1, 0, 0}},    // nose left
    {THGROUP_ATT_BANKRIGHT, {0, 0, 1}, {1, 0, 0}, {0, -1, 0}},  // right side down
    {THGROUP_ATT_BANKLEFT, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}},    // right side up
};

TEST_F(CarrierTest, EachRotationGroupIsAPureCoupleAboutItsAxis) {
    const vh::VesselRecord& r = carrierRecord();
    for (const RotationCase& c : kRotationCases) {
        SCOPED_TRACE(vh::groupTypeName(c.type));
        const vh::ThrusterGroup& group = groupOfType(r, c.type);
        // The torque expected below is that of one pair, so a third thruster or a lone one has to
        // stop the test here.
        ASSERT_EQ(group.thrusters.size(), 2u);
        const Force f = forceOf(r, group.thrusters);
        expectNear(f.force, {0, 0, 0});
        // Two opposite pushes of 100000 N, 400 m apart.
        EXPECT_NEAR(vh::length(f.torque), 400.0 * 100000.0, 1e-6);
        // Takes the part along the axis out of the torque and expects nothing to be left. The
        // subtraction is right only because each axis in the table has length 1.
        expectNear(f.torque - vh::dot(f.torque, c.axis) * c.axis, {0, 0, 0});  // about its axis only
        // Turning about the torque moves the probe along torque x probe. Normalising drops the
        // size of 4e7, which the length check has covered, and leaves a direction that can be
        // compared with the unit vector in the table.
        const Vec3 motion = vh::normalized(vh::cross(f.torque, c.probe));
        expectNear(motion, c.moves);
    }
}

struct PushCase {
    THGROUP_TYPE type;
    Vec3 force;
};
// Forces are group totals at full thrust. Up and down have one thruster of 100000 N each, while
// forward, back, right and left have two, hence 200000. Changing the number of thrusters in a
// group changes its row.
const PushCase kPushCases[] = {
    {THGROUP_MAIN, {0, 0, 1000000}},       {THGROUP_RETRO, {0, 0, -1000000}},
    {THGROUP_ATT_UP, {0, 100000, 0}},      {THGROUP_ATT_DOWN, {0, -100000, 0}},
    {THGROUP_ATT_FORWARD, {0, 0, 200000}}, {THGROUP_ATT_BACK, {0, 0, -200000}},
    {THGROUP_ATT_RIGHT, {200000, 0, 0}},   {THGROUP_ATT_LEFT, {-200000, 0, 0}},
};

TEST_F(CarrierTest, EnginesAndTranslationGroupsPushThroughTheOrigin) {
    const vh::VesselRecord& r = carrierRecord();
    for (const PushCase& c : kPushCases) {
        SCOPED_TRACE(vh::groupTypeName(c.type));
        const Force f = forceOf(r, groupOfType(r, c.type).thrusters);
        expectNear(f.force, c.force);
        // Holds because these thrusters sit at the origin, where the lever arm is zero. Moving one
        // away would make a translation command turn the ship as well.
        expectNear(f.torque, {0, 0, 0});
    }
}

TEST_F(CarrierTest, EveryEngineAndAttitudeThrusterIsInExactlyOneGroup) {
    const vh::VesselRecord& r = carrierRecord();
    // Main and retro, six rotation groups and six translation groups.
    EXPECT_EQ(r.groups.size(), 14u);
    std::map<std::uint32_t, int> memberships;
    std::map<int, int> groupsOfType;
    for (const vh::ThrusterGroup& group : r.groups) {
        ++groupsOfType[group.type];
        for (std::uint32_t t : group.thrusters) ++memberships[t];
    }
    // Looking up a thruster that was in no group inserts a count of 0, which is just what the two
    // strobe thrusters should show. They stay outside the groups, so group commands do not reach
    // the lights.
    for (std::uint32_t t = 0; t < 26; ++t)
        EXPECT_EQ(memberships[t], t < 2 ? 0 : 1) << "thruster " << t;
    // Uses count() because operator[] would insert the hover type with 0, and the loop below would
    // then report that entry as a wrong count.
    EXPECT_EQ(groupsOfType.count(THGROUP_HOVER), 0u);
    for (const auto& [type, count] : groupsOfType) EXPECT_EQ(count, 1) << "group type " << type;
}

TEST_F(CarrierTest, StrobeThrustersCancelAndCarryTheFiveLights) {
    const vh::VesselRecord& r = carrierRecord();
    // The two push along +z and -z with 0.0001 N each. That is far above the tolerance of 1e-9, so
    // a pair that failed to cancel would be noticed.
    const Force f = forceOf(r, std::vector<std::uint32_t>{0, 1});
    expectNear(f.force, {0, 0, 0});
    expectNear(f.torque, {0, 0, 0});
    // Two thrusters without any thrust would cancel as well, so the check above needs this one to
    // mean something.
    EXPECT_GT(r.thrusters[0].maxThrust, 0.0);

    ASSERT_EQ(r.exhausts.size(), 5u);
    // An exhaust stores a texture number. Comparing registered names keeps the checks independent
    // of the order in which the textures were registered.
    const auto texture = [&](const vh::Exhaust& e) { return host->textureRegistry().at(e.texture); };
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(r.exhausts[i].thruster, 0u);
        EXPECT_EQ(texture(r.exhausts[i]), "TS_Strobe_White");
        EXPECT_LT(r.exhausts[i].pos.z, -700.0);  // aft
    }
    const vh::Exhaust& green = r.exhausts[3];
    const vh::Exhaust& red = r.exhausts[4];
    EXPECT_EQ(green.thruster, 1u);
    EXPECT_EQ(red.thruster, 1u);
    EXPECT_EQ(texture(green), "TS_Strobe_Green");
    EXPECT_EQ(texture(red), "TS_Strobe_Red");
    EXPECT_LT(green.pos.x, 0.0);  // green to port, red to starboard
    EXPECT_GT(red.pos.x, 0.0);
    EXPECT_EQ(green.pos.y, red.pos.y);
    EXPECT_EQ(green.pos.z, red.pos.z);
    EXPECT_GT(green.pos.z, 700.0);  // fore
    for (const vh::Exhaust& e : r.exhausts) expectNear(e.dir, {0, 0, -1}, 0.0);
}

TEST_F(CarrierTest, MountsFormTwoRingsOfThree) {
    const vh::VesselRecord& r = carrierRecord();
    // parentSidePoints holds indices into attachments in creation order, so entry 0 is D1 and
    // entry 5 is D6. The loop and the final checks rely on there being six.
    ASSERT_EQ(r.parentSidePoints.size(), 6u);
    EXPECT_TRUE(r.childSidePoints.empty());
    struct Seen {
        double angle;
        int ring;
    };
    std::vector<Seen> seen;
    for (std::uint32_t n = 0; n < 6; ++n) {
        const vh::AttachmentPoint& p = r.attachments.at(r.parentSidePoints[n]);
        SCOPED_TRACE(p.id);
        EXPECT_EQ(p.id, "D" + std::to_string(n + 1));
        EXPECT_FALSE(p.toParent);
        EXPECT_FALSE(p.loose);
        // Distance from the z axis. The mounts are not on an exact circle: D2 lies at about 51.16
        // and D3 at about 51.75, which is why a range is checked.
        const double radius = std::hypot(p.pos.x, p.pos.y);
        EXPECT_GE(radius, 51.0);
        EXPECT_LE(radius, 51.8);
        const int ring = n < 3 ? 0 : 1;
        // The first mount of the ring, D1 or D4, serves as its reference height. The others may
        // differ by a millimetre; D3, for example, is off by less than half of that.
        const double ringZ = r.attachments.at(r.parentSidePoints[ring * 3]).pos.z;
        EXPECT_NEAR(p.pos.z, ringZ, 1e-3);
        EXPECT_NEAR(p.pos.z, ring == 0 ? 557.0 : 348.0, 1.0);
        // Along y, outwards on its side; not radial.
        expectNear(p.dir, {0, p.pos.y > 0 ? 1.0 : -1.0, 0}, 0.0);
        expectNear(p.rot, {0, 0, 1}, 0.0);
        // atan2 gives radians from -pi to pi, and dividing by kDegree turns them into degrees from
        // -180 to 180. D1 comes out near 90 and D4 near -90.
        seen.push_back({std::atan2(p.pos.y, p.pos.x) / vh::kDegree, ring});
    }
    // Seen along z the mounts alternate between the rings about 60 degrees apart.
    std::sort(seen.begin(), seen.end(), [](const Seen& a, const Seen& b) { return a.angle < b.angle; });
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const Seen& next = seen[(i + 1) % seen.size()];
        // Adding 360 before fmod handles the step from the last mount round to the first: -148 -
        // 148 + 360 is about 64 degrees. The steps run from about 57 to 65, within the 6 degrees
        // allowed.
        const double step = std::fmod(next.angle - seen[i].angle + 360.0, 360.0);
        EXPECT_NEAR(step, 60.0, 6.0);
        EXPECT_NE(next.ring, seen[i].ring);
    }
    // D1 on top near x = 0, D4 below it in the other ring.
    EXPECT_NEAR(r.attachments.at(r.parentSidePoints[0]).pos.x, 0.0, 0.5);
    EXPECT_GT(r.attachments.at(r.parentSidePoints[0]).pos.y, 0.0);
    EXPECT_LT(r.attachments.at(r.parentSidePoints[3]).pos.y, 0.0);
}

// Adds a dome on each of the six mounts, so that a released mount shows as a dome that has lost
// its parent. SetUp runs after the base fixture is built, when host and carrier already exist.
class CarrierWithDomes : public CarrierTest {
protected:
    void SetUp() override {
        for (std::uint32_t mount = 0; mount < 6; ++mount) {
            domes[mount] = host->createVessel("Dome" + std::to_string(mount + 1), "TSDome1");
            // Child first, then parent: the dome's point 0 goes onto the carrier's parent-side
            // point of that number. Dome n in the array thus always starts on mount n, which
            // riding() relies on.
            host->attach(domes[mount], 0, carrier, mount);
        }
    }
    // Asks the dome and not the carrier, so it tests the link from the child's end.
    bool riding(std::uint32_t mount) const { return host->record(domes[mount]).parent() == carrier; }

    std::array<VesselId, 6> domes{};
};

TEST_F(CarrierWithDomes, KeysOneToSixReleaseTheirMountWithTwoCalls) {
    // The position in this array is the mount number, so key 1 belongs to mount 0, called D1.
    const std::array<DWORD, 6> keys = {OAPI_KEY_1, OAPI_KEY_2, OAPI_KEY_3,
                                       OAPI_KEY_4, OAPI_KEY_5, OAPI_KEY_6};
    for (std::uint32_t mount = 0; mount < 6; ++mount) {
        SCOPED_TRACE("mount D" + std::to_string(mount + 1));
        // The release velocity of 1 is part of the expected text. Both calls are expected on an
        // empty mount too, so the module does not look first whether anything hangs there.
        const std::vector<std::string> expected = {
            "GetAttachmentHandle(false, " + std::to_string(mount) + ")",
            "DetachChild(attachment#" + std::to_string(mount) + ", 1)",
        };
        // Full, then free: the same two calls, and the key counts either way.
        for (int press = 0; press < 2; ++press) {
            // Starts as the opposite of what is expected, so the check below passes only if
            // keyPress really returned true.
            bool consumed = false;
            const auto calls = callsDuring(carrier, [&] { consumed = host->keyPress(carrier, keys[mount]); });
            EXPECT_TRUE(consumed);
            EXPECT_EQ(calls, expected);
            // Mounts are freed in ascending order and stay free. After key 3, for instance, domes
            // 0 to 2 are gone and 3 to 5 must still ride, which also shows that a key frees no
            // mount but its own.
            for (std::uint32_t other = 0; other < 6; ++other)
                EXPECT_EQ(riding(other), other > mount) << "dome on D" << other + 1;
        }
    }
}

TEST_F(CarrierWithDomes, OtherKeysAreNotConsumedAndCallNothing) {
    // Includes 0 and 7, the digits on either side of the handled range, where an off-by-one in the
    // key test would show.
    const DWORD keys[] = {OAPI_KEY_0, OAPI_KEY_7, OAPI_KEY_ESCAPE, OAPI_KEY_K, OAPI_KEY_DIVIDE};
    for (DWORD key : keys) {
        // Starts true so that only a real answer of false can pass.
        bool consumed = true;
        const auto calls = callsDuring(carrier, [&] { consumed = host->keyPress(carrier, key); });
        EXPECT_FALSE(consumed) << "key " << key;
        EXPECT_TRUE(calls.empty()) << "key " << key;
    }
    for (std::uint32_t mount = 0; mount < 6; ++mount) EXPECT_TRUE(riding(mount));
}

TEST_F(CarrierWithDomes, ModifiersAndReleasesNeverReleaseAMount) {
    const DWORD modifiers[] = {OAPI_KEY_LSHIFT, OAPI_KEY_RSHIFT, OAPI_KEY_LCONTROL, OAPI_KEY_RCONTROL};
    for (DWORD modifier : modifiers) {
        // One modifier is held at a time. Left and right keys have codes of their own, so each has
        // to be tried by itself.
        const std::array<DWORD, 1> held = {modifier};
        const auto calls = callsDuring(carrier, [&] { EXPECT_FALSE(host->keyPress(carrier, OAPI_KEY_1, held)); });
        EXPECT_TRUE(calls.empty()) << "modifier " << modifier;
    }
    // The same key without a modifier but going up. Were it handled, one press and release would
    // free the mount twice.
    const auto calls = callsDuring(carrier, [&] { EXPECT_FALSE(host->keyEvent(carrier, OAPI_KEY_1, false)); });
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(riding(0));
}

TEST_F(CarrierTest, StrobeCycleLightsFiftyFourOfEveryHundredAndOneFrames) {
    // Four whole cycles and seven frames more, 411 in all, so the run crosses the wrap several
    // times and ends in the middle of a lit stretch.
    constexpr int kFrames = 4 * 101 + 7;
    std::vector<bool> lit;
    for (int frame = 1; frame <= kFrames; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        const auto calls = step(carrier);
        const int count = frame % 101;
        // Levels are set only on the two frames where the lights change: on at frames 1, 102, 203
        // and so on, off at 55, 156 and so on. The frames between carry just the top-ups, so the
        // host has to keep the level.
        if (count == 1)
            EXPECT_EQ(calls, withLevels(0.5));
        else if (count == 55)
            EXPECT_EQ(calls, withLevels(0.0));
        else
            EXPECT_EQ(calls, kTopUpCalls);
        const double level = strobeLevel(carrier, 0);
        EXPECT_EQ(level, strobeLevel(carrier, 1));
        EXPECT_EQ(level, litAfter(frame) ? 0.5 : 0.0);
        lit.push_back(level > 0.0);
    }
    // The vector counts from 0 and the frames from 1, so entry n is frame n + 1.
    EXPECT_TRUE(lit[0]);    // the first frame
    EXPECT_FALSE(lit[54]);  // the 55th
    EXPECT_FALSE(lit[100]); // count 0
    // Slides a window of one cycle over the record, giving 311 windows. Wherever it starts, it
    // holds each count from 0 to 100 once, and therefore 54 lit frames.
    for (std::size_t start = 0; start + 101 <= lit.size(); ++start)
        EXPECT_EQ(std::count(lit.begin() + static_cast<std::ptrdiff_t>(start),
                             lit.begin() + static_cast<std::ptrdiff_t>(start + 101), true),
                  54)
            << "window from frame " << start + 1;
}

TEST_F(CarrierTest, TwoCarriersRunTheirOwnCycles) {
    // Leaves the first carrier on its last lit frame. On the next one it goes dark at count 55
    // while the new carrier lights up at count 1, so a counter shared between them would show at
    // once.
    for (int frame = 0; frame < 54; ++frame) host->timestep(carrier, 0.0);
    const VesselId second = host->createVessel("Second", "Tamsorel");
    for (int frame = 1; frame <= 250; ++frame) {
        host->timestepAll(0.0);
        SCOPED_TRACE("frame " + std::to_string(frame));
        EXPECT_EQ(strobeLevel(carrier, 0) > 0.0, litAfter(54 + frame));
        EXPECT_EQ(strobeLevel(second, 0) > 0.0, litAfter(frame));
    }
}

TEST_F(CarrierTest, ACarrierLoadedFromItsSavedStateStartsLit) {
    // Sixty frames end in the dark part of the cycle, counts 55 to 100. Loading a carrier saved
    // there tells a restarted cycle from a continued one.
    for (int frame = 0; frame < 60; ++frame) host->timestep(carrier, 0.0);
    ASSERT_EQ(strobeLevel(carrier, 0), 0.0);
    vh::ScenarioBlock block;
    block.lines = host->saveState(carrier);
    host->destroyVessel(carrier);

    const VesselId loaded = host->createVessel("Carrier", "Tamsorel");
    EXPECT_TRUE(host->loadState(loaded, block).empty());
    // The loaded carrier begins at count 1 and switches its lights on. Had the count been carried
    // over, this would be frame 61 and the calls would be the top-ups alone.
    EXPECT_EQ(step(loaded), withLevels(0.5));
    EXPECT_EQ(strobeLevel(loaded, 0), 0.5);
    EXPECT_EQ(strobeLevel(loaded, 1), 0.5);
}

TEST_F(CarrierTest, EveryTimestepFillsTheTanksWhateverTheyHeld) {
    // Empty, half full, a hair below full and exactly full. The last row shows that the top-up
    // also goes through when there is nothing to fill.
    const std::array<double, 3> before[] = {
        {0.0, 0.0, 0.0},
        {50000.0, 5000.0, 0.5},
        {99999.999, 9999.999, 0.999},
        {100000.0, 10000.0, 1.0},
    };
    for (const auto& masses : before) {
        vh::VesselRecord& r = host->record(carrier);
        // Writes the masses straight into the host's record, standing in for propellant burnt
        // between frames.
        for (std::size_t i = 0; i < 3; ++i) r.setTankMass(static_cast<std::uint32_t>(i), masses[i]);
        host->timestep(carrier, 0.0);
        EXPECT_EQ(r.tanks[0].mass, 100000.0);
        EXPECT_EQ(r.tanks[1].mass, 10000.0);
        EXPECT_EQ(r.tanks[2].mass, 1.0);
    }
    // Setting a tank to exactly its capacity must count as within range, or the host would record
    // refused calls on each frame.
    EXPECT_TRUE(host->misuses().empty());
}

}  // namespace
