// The dome modules TSDome1 to TSDome3, loaded from their built files by the host.
#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "frame/host/keys.h"
#include "host/core/host.h"
#include "tests/support/host_fixture.h"

namespace {

using vh::Vec3;
using vh::VesselId;

// The four values in which the builds differ, as the journal prints them.
struct Build {
    // Serves as the class to create, the name of the mesh it loads and the name of the
    // parameterised test.
    const char* module;
    const char* attachmentPos;
    const char* attachmentDir;
    const char* pushDir;
};
const Build kBuilds[] = {
    {"TSDome1", "(-0.090245, -34.130154, -0.000006)", "(0, -1, 0)", "(0, 0.1, 0)"},
    {"TSDome2", "(-22.180965, 9.073629, 0)", "(0, 1, 0)", "(1, -1, 0)"},
    {"TSDome3", "(21.999096, 9.198728, -0.000013)", "(0, 1, 0)", "(-1, -1, 0)"},
};
void PrintTo(const Build& build, std::ostream* out) { *out << build.module; }

// What one class-caps call asks of the host in a fresh host, in order.
std::vector<std::string> classCapsCalls(const Build& b) {
    // Handles in this list are numbered by creation order, so moving one Create or register call
    // changes the numbers in later lines. Thruster 0 takes texture 1 (red) and thruster 1 takes
    // texture 0 (green), since green is registered first.
    const std::string s = "CreateThruster((0, 0, 0), ";
    return {
        "SetSize(79.3)",
        "SetEmptyMass(10000)",
        "SetCW(0.09, 0.09, 2, 1.4)",
        "SetWingAspect(0.7)",
        "SetWingEffectiveness(2.5)",
        "SetCrossSections((22.04, 54.64, 9.77))",
        "SetSurfaceFrictionCoeff(0.07, 0.3)",
        "SetWingAspect(0.7)",
        "SetRotDrag((0.1, 0.13, 0.04))",
        "SetPMI((10.02, 10.76, 1.53))",
        "SetTrimScale(0.05)",
        "SetCameraOffset((0, 0.719167, 0.884831))",
        std::string("CreateAttachment(true, ") + b.attachmentPos + ", " + b.attachmentDir +
            R"(, (0, 0, 1), "D1", false))",
        "CreatePropellantResource(15, -1, 1)",
        "CreatePropellantResource(1000, -1, 1)",
        "CreatePropellantResource(1000, -1, 1)",
        R"(oapiRegisterExhaustTexture("RWN_Strobe_Green"))",
        R"(oapiRegisterExhaustTexture("RWN_Strobe_Red"))",
        R"(oapiRegisterExhaustTexture("RWN_Strobe_White"))",
        s + "(0, 0, 1), 0.01, propellant#2, 400000, 0, 101400)",
        s + "(0, 0, -1), 0.01, propellant#2, 400000, 0, 101400)",
        s + "(0, 0, -1), 0.01, propellant#2, 400000, 0, 101400)",
        s + "(0, 0, -1), 0.01, propellant#2, 400000, 0, 101400)",
        "AddExhaust(thruster#2, 100, 100, (0, 0, 0), (0, 0, -1), null)",
        "AddExhaust(thruster#1, 40, 40, (0, 0, 0), (0, 0, -1), texture#0)",
        "AddExhaust(thruster#0, 20, 20, (0, 0, 0), (0, 0, -1), texture#1)",
        s + b.pushDir + ", 5000000, propellant#0, 400000, 0, 101400)",
        "CreateThrusterGroup([thruster#4], 1, THGROUP_MAIN)",
        std::string(R"(oapiLoadMeshGlobal(")") + b.module + R"("))",
        "AddMesh(mesh#0, null)",
    };
}

// Indices follow the creation order in classCapsCalls. Thruster 3 and tank 1 exist as well, but no
// test addresses them by name.
constexpr std::uint32_t kRed = 0, kGreen = 1, kFlare = 2, kPush = 4;
constexpr std::uint32_t kCountdownTank = 0, kStrobeTank = 2;

// Every frame begins with these calls, attached or not: the strobe tank is filled, then the dome
// looks up its own attachment point and asks whether something holds it. The answer selects the
// branch that follows.
const std::vector<std::string> kAskParent = {
    "SetPropellantMass(propellant#2, 1000)",
    "GetAttachmentHandle(true, 0)",
    "GetAttachmentStatus(attachment#0)",
};
// Made by a frame while attached and by the K key, so it marks either one in the journal.
const std::string kRefill = "SetPropellantMass(propellant#0, 15)";
const std::string kPushOn = "SetThrusterLevel(thruster#4, 0.1)";
const std::string kRead = "GetPropellantMass(propellant#0)";
// The flare steps belong to countdown masses below 8, 7 and 6 kg. A frame tests them one after
// another, so a low mass passes through all three levels and the last one written stays.
const std::string kFlare25 = "SetThrusterLevel(thruster#2, 0.25)";
const std::string kFlare50 = "SetThrusterLevel(thruster#2, 0.5)";
const std::string kFlare90 = "SetThrusterLevel(thruster#2, 0.9)";
const std::string kSelf = "<self>";  // stands for the dome's own vessel handle
// Follows when the mass is below 5 kg. The push thruster is not among those switched off, so it
// keeps 0.1 after the request. The handle is fetched just before, as the argument of the deletion.
const std::vector<std::string> kEnding = {
    "SetThrusterLevel(thruster#0, 0)", "SetThrusterLevel(thruster#1, 0)",
    "SetThrusterLevel(thruster#2, 0)", "GetHandle()", "oapiDeleteVessel(" + kSelf + ", null)",
};

// Takes the first list by value, so the shared constants can be extended without being changed.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A host with one carrier to hang domes on.
class DomeTest : public ::testing::Test {
protected:
    // Members are initialised in the order they are declared, so the host has to stand before the
    // carrier that is created in it.
    std::unique_ptr<vh::Host> host = vt::makeHost();
    VesselId carrier = host->createVessel("Carrier", "Tamsorel");
    int domesMade = 0;

    // The number keeps rising within a test, so names do not repeat even after a dome has been
    // destroyed.
    VesselId makeDome(const char* module = "TSDome1") {
        return host->createVessel("Dome" + std::to_string(++domesMade), module);
    }

    template <class Action>
    std::vector<std::string> callsDuring(VesselId vessel, Action action) {
        // The journal already holds the class-caps calls and earlier frames. Remembering its
        // length lets the result cover just what the action adds.
        const std::size_t before = host->journal().lines(vessel).size();
        action();
        std::vector<std::string> calls = vt::callsOf(*host, vessel, before);
        // The serial depends on how many vessels the test made before. Putting a fixed word in its
        // place lets one expected list serve every dome.
        const std::string self = "vessel#" + std::to_string(host->record(vessel).serial);
        for (std::string& line : calls)
            if (const auto at = line.find(self); at != std::string::npos) line.replace(at, self.size(), kSelf);
        return calls;
    }
    // Runs one frame and returns its calls. The tests set the countdown mass by hand before a
    // frame instead of waiting for thrust to use it up.
    std::vector<std::string> step(VesselId dome) {
        return callsDuring(dome, [&] { host->timestep(dome, 0.0); });
    }

    // Gives a reference into the host's record, so it must not be used once the vessel has been
    // deleted.
    vh::VesselRecord& rec(VesselId v) { return host->record(v); }
    double level(VesselId v, std::uint32_t thruster) { return rec(v).levels.at(thruster); }
    double countdown(VesselId v) { return rec(v).tanks.at(kCountdownTank).mass; }
    void setCountdown(VesselId v, double kg) { rec(v).setTankMass(kCountdownTank, kg); }
};

// Tests on this fixture run once for each of the three builds. Those on DomeTest itself use
// TSDome1, the default of makeDome.
class DomeBuild : public DomeTest, public ::testing::WithParamInterface<Build> {};

INSTANTIATE_TEST_SUITE_P(Builds, DomeBuild, ::testing::ValuesIn(kBuilds),
                         [](const auto& build) { return std::string(build.param.module); });

TEST_P(DomeBuild, ClassCapsMakeTheSequenceOfHostCallsInOrder) {
    // The fixture's host has already loaded the carrier. A new host makes mesh and texture numbers
    // start at 0, as the expected list has them.
    auto fresh = vt::makeHost();
    const VesselId dome = fresh->createVessel("Dome", GetParam().module);
    const std::vector<std::string> expected = classCapsCalls(GetParam());
    // Catches a line lost from the expected list itself. SetWingAspect counts twice because the
    // module calls it twice.
    EXPECT_EQ(expected.size(), 30u);
    EXPECT_EQ(fresh->journal().lines(dome), expected);
    EXPECT_TRUE(fresh->misuses().empty());

    const vh::VesselRecord& r = fresh->record(dome);
    EXPECT_EQ(fresh->meshRegistry().at(r.meshes.at(0).mesh), GetParam().module);
    EXPECT_EQ(fresh->textureRegistry().size(), 3u);  // white too, though no exhaust uses it
    ASSERT_EQ(r.tanks.size(), 3u);
    for (const vh::Tank& tank : r.tanks) EXPECT_EQ(tank.mass, tank.capacity);  // created full
    for (const vh::Thruster& t : r.thrusters) EXPECT_NE(t.tank, 1u);  // the second tank feeds nothing
}

TEST_P(DomeBuild, PushPointsAwayFromTheSideOfTheAttachmentPoint) {
    const VesselId dome = makeDome(GetParam().module);
    const vh::VesselRecord& r = rec(dome);
    ASSERT_EQ(r.childSidePoints.size(), 1u);
    // A dome offers no point on which another vessel could hang.
    EXPECT_TRUE(r.parentSidePoints.empty());
    const vh::AttachmentPoint& point = r.attachments.at(r.childSidePoints[0]);
    EXPECT_EQ(point.id, "D1");
    EXPECT_TRUE(point.toParent);
    EXPECT_FALSE(point.loose);
    EXPECT_EQ(vh::formatArg(point.rot), "(0, 0, 1)");

    const vh::Thruster& push = r.thrusters.at(kPush);
    // A negative product means the push has a part directed from the attachment point back towards
    // the origin. For TSDome2, (1, -1, 0) with (-22.18, 9.07, 0) gives about -31.3.
    EXPECT_LT(vh::dot(push.dir, point.pos), 0.0);
    // Through the origin, so it turns nothing; the only thruster in a group.
    EXPECT_EQ(vh::length(vh::cross(push.pos, push.dir)), 0.0);
    ASSERT_EQ(r.groups.size(), 1u);
    EXPECT_EQ(r.groups[0].type, THGROUP_MAIN);
    EXPECT_EQ(r.groups[0].thrusters, std::pmr::vector<std::uint32_t>{kPush});
    EXPECT_EQ(push.tank, kCountdownTank);
}

// One frame of the jettison sequence, from the stage the host holds.
struct FrameCase {
    const char* what;
    bool attached;
    // Mass in the countdown tank when the frame begins; an attached frame overwrites it with 15.
    double countdownKg;
    std::vector<std::string> afterAsking;  // the calls after the parent test
    double flare;                          // flare level after the frame
    bool deleted;
};

// Before each frame the host's controls have set the levels to these.
constexpr double kStrobeBefore = 0.3;
// Both starting levels differ from every level the dome sets (0, 0.1, 0.25, 0.5 and 0.9), so an
// untouched thruster can be told from one that was written.
constexpr double kPushBefore = 0.7;

// The limits are strict, hence the pairs just below and exactly at a limit. A released frame reads
// the tank four times, once per limit. At 6.5 kg the first read is below 8 and sets 0.25, the
// second is below 7 and sets 0.5, and the last two change nothing.
const std::vector<FrameCase> kFrameCases = {
    {"attached: refill only", true, 3.0, {kRefill}, kStrobeBefore, false},
    {"attached and full", true, 15.0, {kRefill}, kStrobeBefore, false},
    {"released at 15 kg: coasting", false, 15.0, {kPushOn, kRead, kRead, kRead, kRead}, kStrobeBefore, false},
    {"exactly 8 kg leaves the flare", false, 8.0, {kPushOn, kRead, kRead, kRead, kRead}, kStrobeBefore, false},
    {"7.9 kg", false, 7.9, {kPushOn, kRead, kFlare25, kRead, kRead, kRead}, 0.25, false},
    {"exactly 7 kg", false, 7.0, {kPushOn, kRead, kFlare25, kRead, kRead, kRead}, 0.25, false},
    {"6.5 kg", false, 6.5, {kPushOn, kRead, kFlare25, kRead, kFlare50, kRead, kRead}, 0.5, false},
    {"exactly 6 kg leaves the third step", false, 6.0, {kPushOn, kRead, kFlare25, kRead, kFlare50, kRead, kRead}, 0.5,
     false},
    {"5.5 kg sets three levels in one frame", false, 5.5,
     {kPushOn, kRead, kFlare25, kRead, kFlare50, kRead, kFlare90, kRead}, 0.9, false},
    {"exactly 5 kg deletes nothing", false, 5.0,
     {kPushOn, kRead, kFlare25, kRead, kFlare50, kRead, kFlare90, kRead}, 0.9, false},
    {"4.99 kg ends", false, 4.99,
     concat({kPushOn, kRead, kFlare25, kRead, kFlare50, kRead, kFlare90, kRead}, kEnding), 0.0, true},
    {"empty tank ends", false, 0.0,
     concat({kPushOn, kRead, kFlare25, kRead, kFlare50, kRead, kFlare90, kRead}, kEnding), 0.0, true},
};

TEST_P(DomeBuild, OneFrameOfTheJettisonSequence) {
    for (const FrameCase& c : kFrameCases) {
        SCOPED_TRACE(c.what);
        // Each case gets a new dome, so no level or request carries over from the case before.
        const VesselId dome = makeDome(GetParam().module);
        if (c.attached) host->attach(dome, 0, carrier, 0);
        vh::VesselRecord& r = rec(dome);
        // Nearly empty, so that the 1000 kg expected below can only come from the frame's own
        // refill.
        r.setTankMass(kStrobeTank, 1.0);
        setCountdown(dome, c.countdownKg);
        for (std::uint32_t t : {kRed, kGreen, kFlare}) r.setLevel(t, kStrobeBefore);
        r.setLevel(kPush, kPushBefore);

        EXPECT_EQ(step(dome), concat(kAskParent, c.afterAsking));

        EXPECT_EQ(r.tanks[kStrobeTank].mass, 1000.0);
        EXPECT_EQ(level(dome, kFlare), c.flare);
        // Holds for the deleted cases too: the ending leaves the push thruster on.
        EXPECT_EQ(level(dome, kPush), c.attached ? kPushBefore : 0.1);
        EXPECT_EQ(level(dome, kRed), c.deleted ? 0.0 : kStrobeBefore);
        EXPECT_EQ(level(dome, kGreen), c.deleted ? 0.0 : kStrobeBefore);
        EXPECT_EQ(countdown(dome), c.attached ? 15.0 : c.countdownKg);
        // The module's call only records a request; the vessel exists until processDeletions runs.
        EXPECT_EQ(r.deletionRequested, c.deleted);

        // After this the reference r may be dead, so the checks that read the record come before
        // it.
        host->processDeletions();
        EXPECT_EQ(host->alive(dome), !c.deleted);
        // The first two cases both use the carrier's point 0, so a surviving dome must go before
        // the next case begins.
        if (host->alive(dome)) host->destroyVessel(dome);
    }
    EXPECT_TRUE(host->misuses().empty());
}

TEST_F(DomeTest, DeletionIsAskedForInEveryFrameUntilTheHostCarriesItOut) {
    const VesselId dome = makeDome();
    // The dome was never attached, which counts as released, and 4 kg is below the limit of 5, so
    // the first frame already asks for deletion.
    setCountdown(dome, 4.0);
    // No deletions are processed between the two frames. The module keeps no note of having asked,
    // or the second frame would end differently.
    for (int frame = 0; frame < 2; ++frame) {
        const auto calls = step(dome);
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back(), "oapiDeleteVessel(" + kSelf + ", null)");
    }
    EXPECT_TRUE(host->alive(dome));
    host->processDeletions();
    EXPECT_FALSE(host->alive(dome));
    EXPECT_FALSE(host->deletionPending());
}

TEST_F(DomeTest, AReattachedDomeOnlySetsItsTwoTanks) {
    const VesselId dome = makeDome();
    host->attach(dome, 0, carrier, 0);
    step(dome);
    ASSERT_TRUE(host->detach(carrier, 0, 1.0));
    // Below 8, 7 and 6 kg but not below 5: the flare ends at 0.9 and the dome survives to be
    // attached again.
    setCountdown(dome, 5.5);
    step(dome);
    ASSERT_EQ(level(dome, kFlare), 0.9);
    ASSERT_EQ(level(dome, kPush), 0.1);

    host->attach(dome, 0, carrier, 0);
    // In a released dome 3 kg would lead to deletion. Attached, the first frame refills the tank
    // before any limit is tested.
    setCountdown(dome, 3.0);
    for (int frame = 0; frame < 3; ++frame) {
        EXPECT_EQ(step(dome), concat(kAskParent, {kRefill}));
        EXPECT_EQ(countdown(dome), 15.0);
        EXPECT_EQ(rec(dome).tanks[kStrobeTank].mass, 1000.0);
    }
    // The attached branch writes no thruster level, so flare and push keep what the released frame
    // gave them.
    EXPECT_EQ(level(dome, kFlare), 0.9);
    EXPECT_EQ(level(dome, kPush), 0.1);
    EXPECT_FALSE(rec(dome).deletionRequested);
}

TEST_F(DomeTest, TheCarriersKeyStartsTheSequence) {
    const VesselId dome = makeDome();
    host->attach(dome, 0, carrier, 0);
    EXPECT_EQ(step(dome), concat(kAskParent, {kRefill}));
    // The key goes to the carrier, not to the dome. The dome notices the release when its next
    // frame asks for the attachment status, and it starts from the 15 kg that the frame before had
    // filled in.
    EXPECT_TRUE(host->keyPress(carrier, OAPI_KEY_1));
    EXPECT_EQ(step(dome), concat(kAskParent, {kPushOn, kRead, kRead, kRead, kRead}));
    EXPECT_EQ(level(dome, kPush), 0.1);
}

TEST_F(DomeTest, KRefillsTheCountdownTankAttachedOrNot) {
    for (bool attached : {true, false}) {
        SCOPED_TRACE(attached ? "attached" : "released");
        const VesselId dome = makeDome();
        if (attached) host->attach(dome, 0, carrier, 0);
        setCountdown(dome, 9.0);
        bool consumed = false;
        // Comparing the whole list shows that the key makes this one call and does not ask about a
        // parent first.
        EXPECT_EQ(callsDuring(dome, [&] { consumed = host->keyPress(dome, OAPI_KEY_K); }),
                  std::vector<std::string>{kRefill});
        EXPECT_TRUE(consumed);
        EXPECT_EQ(countdown(dome), 15.0);
    }
}

TEST_F(DomeTest, KWithAModifierAndOtherKeysAreNotConsumed) {
    const VesselId dome = makeDome();
    setCountdown(dome, 9.0);
    for (DWORD modifier : {OAPI_KEY_LSHIFT, OAPI_KEY_RSHIFT, OAPI_KEY_LCONTROL, OAPI_KEY_RCONTROL}) {
        const std::array<DWORD, 1> held = {modifier};
        // Starts as true, so the check below fails if the key press does not return false.
        bool consumed = true;
        EXPECT_TRUE(callsDuring(dome, [&] { consumed = host->keyPress(dome, OAPI_KEY_K, held); }).empty());
        EXPECT_FALSE(consumed) << "modifier " << modifier;
    }
    for (DWORD key : {OAPI_KEY_1, OAPI_KEY_J, OAPI_KEY_L, OAPI_KEY_DIVIDE, OAPI_KEY_ESCAPE}) {
        bool consumed = true;
        EXPECT_TRUE(callsDuring(dome, [&] { consumed = host->keyPress(dome, key); }).empty());
        EXPECT_FALSE(consumed) << "key " << key;
    }
    EXPECT_FALSE(host->keyEvent(dome, OAPI_KEY_K, false));
    // None of the key events above may have refilled the tank, so the mass set at the start is
    // still there.
    EXPECT_EQ(countdown(dome), 9.0);
}

TEST_F(DomeTest, KAfterReleaseRestartsTheCountdownAndKeepsTheFlare) {
    const VesselId dome = makeDome();
    setCountdown(dome, 5.5);
    step(dome);
    ASSERT_EQ(level(dome, kFlare), 0.9);

    EXPECT_TRUE(host->keyPress(dome, OAPI_KEY_K));
    EXPECT_EQ(countdown(dome), 15.0);
    // No limit is passed from 15 down to exactly 8 kg, so no flare call is made and the old 0.9
    // remains: the refill restarts the countdown without resetting any level.
    for (double kg : {15.0, 12.0, 8.0}) {
        setCountdown(dome, kg);
        EXPECT_EQ(step(dome), concat(kAskParent, {kPushOn, kRead, kRead, kRead, kRead})) << kg << " kg";
        EXPECT_EQ(level(dome, kFlare), 0.9) << kg << " kg";
    }
    // The first limit is passed again, which lowers the flare from 0.9 to 0.25. Levels are set
    // outright, not raised step by step.
    setCountdown(dome, 7.9);
    step(dome);
    EXPECT_EQ(level(dome, kFlare), 0.25);
    EXPECT_FALSE(rec(dome).deletionRequested);
}

}  // namespace
