// Flight physics through the real modules: engines, attitude groups,
// propellant, attachments, and a frame that allocates nothing.
#include <gtest/gtest.h>

#include <cmath>

#include "host/alloc/alloc_counter.h"
#include "host/sim/demo_scenario.h"
#include "host/sim/physics.h"
#include "tests/sim_support.h"

namespace {

using st::World;
using vh::operator+;
using vh::operator-;
using vh::operator*;

constexpr double kFrame = 0.02;
// The carrier with full tanks: 1e6 kg empty, 100000 + 10000 + 1 kg of propellant.
constexpr double kCarrierMass = 1000000.0 + 110001.0;

// Checks, after every vessel step, that the carrier's tanks are full.
class TanksAfterTimestep : public vh::SimulationListener {
public:
    explicit TanksAfterTimestep(World& w) : world(w) {}
    void stageDone(vh::Stage stage) override {
        if (stage != vh::Stage::vesselSteps) return;
        const vh::VesselRecord& c = world.vessel("C");
        if (c.tanks[0].mass != 100000.0 || c.tanks[1].mass != 10000.0 || c.tanks[2].mass != 1.0) ++notFull;
        ++frames;
    }
    int frames = 0;
    int notFull = 0;

private:
    World& world;
};

TEST(CarrierFlight, TheMainEngineAcceleratesAtThrustOverMassWithTanksFullAfterEveryTimestep) {
    World world = st::loadWorld(st::scenarioText("C:Tamsorel\nEND\n", "0 THGROUP C THGROUP_MAIN 1\n"));
    TanksAfterTimestep tanks(world);
    world.sim->setListener(&tanks);
    const int frames = 500;
    for (int i = 0; i < frames; ++i) world.sim->step();
    const vh::Body& body = world.vessel("C").body;
    // The mass the forces meet: the tanks hold one frame's burn less than full.
    const double burnt = 1000000.0 / 640000.0 * kFrame;
    const double expected = frames * kFrame * 1000000.0 / (kCarrierMass - burnt);
    EXPECT_NEAR(body.vel.z, expected, expected * 1e-9);
    EXPECT_EQ(body.vel.x, 0.0);
    EXPECT_EQ(body.vel.y, 0.0);
    EXPECT_GT(body.pos.z, 0.0);
    EXPECT_EQ(tanks.frames, frames);
    EXPECT_EQ(tanks.notFull, 0);
    EXPECT_EQ(world.vessel("C").levels[2], 1.0) << "the carrier never sets an engine level";
}

// Each rotation group is a couple: it turns the ship about one axis and moves
// its centre by nothing.
struct Turn {
    const char* group;
    int axis;      // 0 x, 1 y, 2 z
    double sign;   // of the angular velocity about it
    double pmi;    // per unit mass about it [m^2]
};
const Turn kTurns[] = {
    {"THGROUP_ATT_PITCHUP", 0, -1.0, 6870.5},   {"THGROUP_ATT_PITCHDOWN", 0, 1.0, 6870.5},
    {"THGROUP_ATT_YAWLEFT", 1, -1.0, 15636.1},  {"THGROUP_ATT_YAWRIGHT", 1, 1.0, 15636.1},
    {"THGROUP_ATT_BANKLEFT", 2, 1.0, 9380.7},   {"THGROUP_ATT_BANKRIGHT", 2, -1.0, 9380.7},
};

class RotationGroup : public ::testing::TestWithParam<Turn> {};

TEST_P(RotationGroup, TurnsTheShipWithoutMovingItsCentre) {
    const Turn& turn = GetParam();
    World world = st::loadWorld(st::scenarioText("C:Tamsorel\n  POS 5 -7 11\nEND\n",
                                                 std::string("0 THGROUP C ") + turn.group + " 1\n1 END\n"));
    while (!world.sim->finished()) world.sim->step();
    const vh::Body& body = world.vessel("C").body;
    EXPECT_EQ(body.pos.x, 5.0);
    EXPECT_EQ(body.pos.y, -7.0);
    EXPECT_EQ(body.pos.z, 11.0);
    EXPECT_TRUE(vh::operator==(body.vel, vh::Vec3{0, 0, 0}));
    // Two thrusters of 100000 N, 200 m from the centre: a couple of 4e7 N m.
    const double w[3] = {body.angVel.x, body.angVel.y, body.angVel.z};
    const double expected = turn.sign * 50 * kFrame * 4e7 / (kCarrierMass * turn.pmi);
    for (int axis = 0; axis < 3; ++axis) {
        if (axis == turn.axis)
            EXPECT_NEAR(w[axis], expected, std::abs(expected) * 1e-6);
        else
            EXPECT_NEAR(w[axis], 0.0, std::abs(expected) * 1e-9);
    }
    EXPECT_GT(std::abs(body.rot(turn.axis == 0 ? 1 : 0, turn.axis == 2 ? 1 : 2)), 1e-4) << "the ship has turned";
}

INSTANTIATE_TEST_SUITE_P(Groups, RotationGroup, ::testing::ValuesIn(kTurns),
                         [](const ::testing::TestParamInfo<Turn>& param) { return std::string(param.param.group); });

TEST(CarrierFlight, ASpinAboutAnAxisThatIsNotPrincipalPrecesses) {
    // Torque-free, but w x (I w) is not zero: the gyroscopic term turns the
    // angular velocity while the angular momentum stays as it was.
    World world = st::loadWorld(st::scenarioText("C:Tamsorel\n  VROT 1 1 0\nEND\n", "20 END\n"));
    const vh::VesselRecord& c = world.vessel("C");
    const auto momentum = [&] {
        const vh::Vec3 j = kCarrierMass * c.hull.pmi;
        return c.body.rot * vh::Vec3{j.x * c.body.angVel.x, j.y * c.body.angVel.y, j.z * c.body.angVel.z};
    };
    const vh::Vec3 before = momentum();
    while (!world.sim->finished()) world.sim->step();
    const vh::Vec3 after = momentum();
    EXPECT_GT(std::abs(c.body.angVel.z), 1e-4) << "the spin has moved off the x-y plane";
    EXPECT_NEAR(vh::length(after - before) / vh::length(before), 0.0, 1e-3);
}

TEST(Propellant, AReleasedDomeDrawsLevelTimesThrustOverIsp) {
    // A dome with no parent is released from its first frame: push 0.1 x
    // 5000000 N / 400000 m/s = 1.25 kg/s from its 15 kg countdown tank.
    World world = st::loadWorld(st::scenarioText("D:TSDome1\nEND\n"));
    for (int i = 0; i < 100; ++i) world.sim->step();
    EXPECT_NEAR(world.vessel("D").tanks[0].mass, 15.0 - 1.25 * 100 * kFrame, 1e-9);
    vh::Thruster push = world.vessel("D").thrusters[4];
    const double level = world.vessel("D").levels[4];
    EXPECT_DOUBLE_EQ(vh::propellantFlow(push, level), 1.25);
    push.tank = vh::kNone;
    EXPECT_EQ(vh::propellantFlow(push, level), 0.0) << "a thruster without a tank draws nothing";
}

TEST(Propellant, ATankThatRunsDryGivesThrustForWhatItHeldThenNone) {
    World world = st::loadWorld(st::scenarioText("D:TSDome1\nEND\n"));
    vh::VesselRecord& dome = world.vessel("D");
    vh::FlightPhysics& physics = world.sim->physics();
    // The push engine at full level wants 5000000 / 400000 x 0.02 = 0.25 kg this frame.
    dome.levels[4] = 1.0;
    dome.tanks[0].mass = 0.05;
    physics.burnPropellant(kFrame);
    EXPECT_EQ(dome.tanks[0].mass, 0.0);
    EXPECT_NEAR(physics.deliveredThrust(dome.id, 4), 5000000.0 * 0.05 / 0.25, 1e-6);
    physics.burnPropellant(kFrame);
    EXPECT_EQ(dome.tanks[0].mass, 0.0) << "no tank goes below 0";
    EXPECT_EQ(physics.deliveredThrust(dome.id, 4), 0.0) << "an empty tank gives no thrust";
}

TEST(Propellant, ThrustActsAlongTheUnitDirectionWhateverTheLengthGiven) {
    // TSDome1 pushes along (0, 0.1, 0), TSDome2 along (1, -1, 0): the force is
    // level x maximum thrust along the normalised direction either way.
    World world = st::loadWorld(st::scenarioText("A:TSDome1\nEND\nB:TSDome2\n  POS 0 0 1000\nEND\n"));
    const double massA = world.vessel("A").mass();
    world.sim->step();
    const vh::VesselRecord& a = world.vessel("A");
    const vh::VesselRecord& b = world.vessel("B");
    EXPECT_NEAR(a.body.vel.y, 0.1 * 5000000.0 / (massA - 0.025) * kFrame, 1e-9);
    EXPECT_NEAR(b.body.vel.x, 0.1 * 5000000.0 / std::sqrt(2.0) / (massA - 0.025) * kFrame, 1e-9);
    EXPECT_NEAR(b.body.vel.y, -b.body.vel.x, 1e-12);
}

// --- attachments ---------------------------------------------------------

vh::Vec3 centreOfMassVelocity(World& world) {
    double mass = 0.0;
    vh::Vec3 momentum{0, 0, 0};
    for (const vh::VesselId id : world.host->vessels()) {
        const vh::VesselRecord& r = world.host->record(id);
        mass += r.mass();
        momentum = momentum + r.mass() * r.body.vel;
    }
    return (1.0 / mass) * momentum;
}

TEST(Assembly, MovesAsOneBodyWithTheChildrensMassesAndForces) {
    // The dome's push engine (its main group) drives the whole assembly.
    World world = st::loadWorld(st::scenarioText("C:Tamsorel\nEND\nD:TSDome1\n  ATTACHED 0:0,C\nEND\n",
                                                 "0 THGROUP D THGROUP_MAIN 1\n"));
    const vh::Mat3 rotation = world.vessel("D").body.rot;
    const vh::Vec3 offset = world.vessel("D").body.pos - world.vessel("C").body.pos;
    world.sim->step();
    // The carrier refills its tanks and the attached dome its countdown tank;
    // the forces meet the masses as the frame's burn left them.
    const double mass = world.vessel("C").mass() + world.vessel("D").mass();
    const vh::Vec3 v = centreOfMassVelocity(world);
    const double expected = kFrame * 5000000.0 / mass;
    EXPECT_NEAR(v.y, expected, expected * 1e-9) << "the dome pushes along its +y, the carrier's +y";
    EXPECT_NEAR(v.x, 0.0, expected * 1e-9);
    EXPECT_NEAR(v.z, 0.0, expected * 1e-9);

    for (int i = 0; i < 100; ++i) world.sim->step();
    const vh::VesselRecord& c = world.vessel("C");
    const vh::VesselRecord& d = world.vessel("D");
    EXPECT_EQ(d.parent(), c.id);
    // The dome stays on its mount: its pose in the carrier's frame is unchanged.
    const vh::Vec3 offsetNow = vh::transpose(c.body.rot) * (d.body.pos - c.body.pos);
    EXPECT_NEAR(vh::length(offsetNow - offset), 0.0, 1e-9);
    const vh::Mat3 relative = vh::transpose(c.body.rot) * d.body.rot;
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(relative.m[i], rotation.m[i], 1e-12);
    // The push acts off the assembly's centre of mass, so the assembly turns
    // as one: both turn at the same rate.
    const vh::Vec3 wc = c.body.rot * c.body.angVel;
    const vh::Vec3 wd = d.body.rot * d.body.angVel;
    EXPECT_GT(vh::length(wc), 0.1);
    EXPECT_NEAR(vh::length(wc - wd), 0.0, 1e-12);
    EXPECT_LT(vh::length(centreOfMassVelocity(world)), 101 * expected * (1 + 1e-9));

    // The physics carries the child exactly where the host's own placement puts it.
    const vh::Body carried = d.body;
    world.host->placeChildren(c.id);
    const vh::Body& placed = world.vessel("D").body;
    EXPECT_NEAR(vh::length(carried.pos - placed.pos), 0.0, 1e-9);
    EXPECT_NEAR(vh::length(carried.vel - placed.vel), 0.0, 1e-9);
    EXPECT_NEAR(vh::length(carried.angVel - placed.angVel), 0.0, 1e-12);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(carried.rot.m[i], placed.rot.m[i], 1e-12);
}

TEST(Assembly, AReleasedDomeLeavesWithTheMountsVelocityPlusOneMetrePerSecond) {
    World world = st::loadWorld(st::scenarioText("C:Tamsorel\n  VEL 3 0 0\nEND\nD:TSDome1\n  ATTACHED 0:0,C\nEND\n",
                                                 "0 KEY C 1\n"));
    world.sim->step();
    const vh::VesselRecord& d = world.vessel("D");
    EXPECT_FALSE(d.parent().valid());
    // Released with (3, 1, 0) m/s, then pushed for one frame along +y.
    EXPECT_NEAR(d.body.vel.x, 3.0, 1e-12);
    EXPECT_NEAR(d.body.vel.y, 1.0 + 500000.0 / (d.mass()) * kFrame, 1e-6);
}

// --- allocations ---------------------------------------------------------

TEST(SteadyFrame, AllocatesNothing) {
    if (!vh::alloc::counting()) GTEST_SKIP() << "this build does not count allocations";
    World world = st::loadWorld(vh::kDemoScenario);
    for (int i = 0; i < 10; ++i) world.sim->step();  // warm-up
    // Domes on their mounts (t = 0.2 to 0.9 s)...
    std::uint64_t before = vh::alloc::allocations();
    for (int i = 0; i < 35; ++i) world.sim->step();
    EXPECT_EQ(vh::alloc::allocations() - before, 0u) << "frames with every dome attached";
    // ...and in flight between the releases (t = 6.1 to 8.9 s).
    while (world.sim->time() < 6.1) world.sim->step();
    before = vh::alloc::allocations();
    while (world.sim->time() < 8.9) world.sim->step();
    EXPECT_EQ(vh::alloc::allocations() - before, 0u) << "frames with domes in flight";
}

TEST(SteadyFrame, AllocatesNothingInAFleetEither) {
    if (!vh::alloc::counting()) GTEST_SKIP() << "this build does not count allocations";
    // Ten carriers with their domes, some released: more vessels than the
    // physics handles without reading ahead.
    std::string ships;
    std::string events;
    for (int c = 0; c < 10; ++c) {
        const std::string carrier = "C" + std::to_string(c);
        ships += carrier + ":Tamsorel\n  POS " + std::to_string(3000 * c) + " 0 0\nEND\n";
        for (int d = 0; d < 6; ++d)
            ships += carrier + "D" + std::to_string(d) + ":TSDome" + std::to_string(d % 3 + 1) + "\n  ATTACHED 0:" +
                     std::to_string(d) + "," + carrier + "\nEND\n";
        events += "0.1 KEY " + carrier + " " + std::to_string(c % 6 + 1) + "\n";
    }
    World world = st::loadWorld(st::scenarioText(ships, events));
    for (int i = 0; i < 10; ++i) world.sim->step();
    const std::uint64_t before = vh::alloc::allocations();
    for (int i = 0; i < 100; ++i) world.sim->step();
    EXPECT_EQ(vh::alloc::allocations() - before, 0u);
    EXPECT_EQ(world.host->vessels().size(), 70u);
}

}  // namespace
