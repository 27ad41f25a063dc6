// Flight physics through the real modules: engines, attitude groups,
// propellant, attachments, and a frame that allocates nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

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
    const vh::Body& body = world.vessel("C").body();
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
void PrintTo(const Turn& t, std::ostream* out) { *out << t.group; }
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
    const vh::Body& body = world.vessel("C").body();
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
        return c.body().rot * vh::Vec3{j.x * c.body().angVel.x, j.y * c.body().angVel.y, j.z * c.body().angVel.z};
    };
    const vh::Vec3 before = momentum();
    while (!world.sim->finished()) world.sim->step();
    const vh::Vec3 after = momentum();
    EXPECT_GT(std::abs(c.body().angVel.z), 1e-4) << "the spin has moved off the x-y plane";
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
    dome.setLevel(4, 1.0);
    dome.setTankMass(0, 0.05);
    physics.burnPropellant(kFrame);
    EXPECT_EQ(dome.tanks[0].mass, 0.0);
    EXPECT_NEAR(physics.deliveredThrust(dome.id, 4), 5000000.0 * 0.05 / 0.25, 1e-6);
    // Refilled, the tank feeds the engine in full again, over whatever step.
    dome.setTankMass(0, 1.0);
    physics.burnPropellant(kFrame);
    EXPECT_NEAR(dome.tanks[0].mass, 0.75, 1e-12);
    EXPECT_EQ(physics.deliveredThrust(dome.id, 4), 5000000.0);
    physics.burnPropellant(2 * kFrame);
    EXPECT_NEAR(dome.tanks[0].mass, 0.25, 1e-12) << "twice the step draws twice the propellant";
    physics.burnPropellant(2 * kFrame);
    EXPECT_EQ(dome.tanks[0].mass, 0.0);
    EXPECT_NEAR(physics.deliveredThrust(dome.id, 4), 5000000.0 * 0.25 / 0.5, 1e-6);
    physics.burnPropellant(kFrame);
    EXPECT_EQ(dome.tanks[0].mass, 0.0) << "no tank goes below 0";
    EXPECT_EQ(physics.deliveredThrust(dome.id, 4), 0.0) << "an empty tank gives no thrust";
}

TEST(Propellant, AThrusterDefinedDuringTheRunBurnsLikeTheOthers) {
    // The vessel defines its light's thruster in its first timestep, while
    // its engine fires; the frames after it reuse what the frame before laid
    // out, and must have room for the new thruster.
    World world = st::loadWorld(st::scenarioText("L:faulty_caps_outside\nEND\n", "0 THGROUP L THGROUP_MAIN 1\n"));
    vh::FlightPhysics& physics = world.sim->physics();
    physics.burnPropellant(kFrame);  // laid out before the light exists
    for (int i = 0; i < 3; ++i) world.sim->step();
    vh::VesselRecord& late = world.vessel("L");
    ASSERT_EQ(late.thrusters.size(), 2u);
    late.setLevel(1, 1.0);  // the light, which the module never drives
    world.sim->step();
    EXPECT_EQ(physics.deliveredThrust(late.id, 0), 2000.0);
    EXPECT_EQ(physics.deliveredThrust(late.id, 1), 0.01);
}

TEST(Propellant, ThrustActsAlongTheUnitDirectionWhateverTheLengthGiven) {
    // TSDome1 pushes along (0, 0.1, 0), TSDome2 along (1, -1, 0): the force is
    // level x maximum thrust along the normalised direction either way.
    World world = st::loadWorld(st::scenarioText("A:TSDome1\nEND\nB:TSDome2\n  POS 0 0 1000\nEND\n"));
    const double massA = world.vessel("A").mass();
    world.sim->step();
    const vh::VesselRecord& a = world.vessel("A");
    const vh::VesselRecord& b = world.vessel("B");
    EXPECT_NEAR(a.body().vel.y, 0.1 * 5000000.0 / (massA - 0.025) * kFrame, 1e-9);
    EXPECT_NEAR(b.body().vel.x, 0.1 * 5000000.0 / std::sqrt(2.0) / (massA - 0.025) * kFrame, 1e-9);
    EXPECT_NEAR(b.body().vel.y, -b.body().vel.x, 1e-12);
}

// --- attachments ---------------------------------------------------------

vh::Vec3 centreOfMassVelocity(World& world) {
    double mass = 0.0;
    vh::Vec3 momentum{0, 0, 0};
    for (const vh::VesselId id : world.host->vessels()) {
        const vh::VesselRecord& r = world.host->record(id);
        mass += r.mass();
        momentum = momentum + r.mass() * r.body().vel;
    }
    return (1.0 / mass) * momentum;
}

TEST(Assembly, MovesAsOneBodyWithTheChildrensMassesAndForces) {
    // The dome's push engine (its main group) drives the whole assembly.
    World world = st::loadWorld(st::scenarioText("C:Tamsorel\nEND\nD:TSDome1\n  ATTACHED 0:0,C\nEND\n",
                                                 "0 THGROUP D THGROUP_MAIN 1\n"));
    const vh::Mat3 rotation = world.vessel("D").body().rot;
    const vh::Vec3 offset = world.vessel("D").body().pos - world.vessel("C").body().pos;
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
    const vh::Vec3 offsetNow = vh::transpose(c.body().rot) * (d.body().pos - c.body().pos);
    EXPECT_NEAR(vh::length(offsetNow - offset), 0.0, 1e-9);
    const vh::Mat3 relative = vh::transpose(c.body().rot) * d.body().rot;
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(relative.m[i], rotation.m[i], 1e-12);
    // The push acts off the assembly's centre of mass, so the assembly turns
    // as one: both turn at the same rate.
    const vh::Vec3 wc = c.body().rot * c.body().angVel;
    const vh::Vec3 wd = d.body().rot * d.body().angVel;
    EXPECT_GT(vh::length(wc), 0.1);
    EXPECT_NEAR(vh::length(wc - wd), 0.0, 1e-12);
    EXPECT_LT(vh::length(centreOfMassVelocity(world)), 101 * expected * (1 + 1e-9));

    // The physics carries the child exactly where the host's own placement puts it.
    const vh::Body carried = d.body();
    world.host->placeChildren(c.id);
    const vh::Body& placed = world.vessel("D").body();
    EXPECT_NEAR(vh::length(carried.pos - placed.pos), 0.0, 1e-9);
    EXPECT_NEAR(vh::length(carried.vel - placed.vel), 0.0, 1e-9);
    EXPECT_NEAR(vh::length(carried.angVel - placed.angVel), 0.0, 1e-12);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(carried.rot.m[i], placed.rot.m[i], 1e-12);
}

// A vessel that fires nothing is weighed again only when a mass of it was
// written: a tank's mass or its empty mass weighs in the very next frame.
struct MassWrite {
    const char* what;
    void (*write)(vh::VesselRecord& dome);
};
const MassWrite kMassWrites[] = {
    {"a tank emptied", [](vh::VesselRecord& dome) { dome.setTankMass(1, 0.0); }},
    {"the empty mass halved", [](vh::VesselRecord& dome) { dome.setEmptyMass(0.5 * dome.emptyMass); }},
};

TEST(Assembly, AMassWrittenWhileNothingOfTheVesselFiresWeighsInTheNextFrame) {
    for (const MassWrite& write : kMassWrites) {
        // The carrier's main engine drives the assembly; the dome fires nothing.
        World world = st::loadWorld(st::scenarioText("C:Tamsorel\nEND\nD:TSDome1\n  ATTACHED 0:0,C\nEND\n",
                                                     "0 THGROUP C THGROUP_MAIN 1\n"));
        world.sim->step();
        write.write(world.vessel("D"));
        const vh::Vec3 before = centreOfMassVelocity(world);
        world.sim->step();
        const double mass = world.vessel("C").mass() + world.vessel("D").mass();
        const double expected = kFrame * 1000000.0 / mass;
        EXPECT_NEAR(vh::length(centreOfMassVelocity(world) - before), expected, expected * 1e-9) << write.what;
    }
}

// A dome made before its carrier rides on it exactly as one made after it:
// with one dome the assembly's sums are the same numbers in either order.
struct ChildOrder {
    const char* name;
    const char* environment;
    const char* carrierState;
};
const ChildOrder kChildOrders[] = {
    {"TurningInFreeSpace", "", "  VROT 1 2 3\n"},
    {"InOrbit", "BEGIN_ENVIRONMENT\n  CENTRAL_BODY Earth\nEND_ENVIRONMENT\n",
     "  ELEMENTS 6771000 0 51.6 0 0 0\n  VROT 1 2 3\n"},
};
void PrintTo(const ChildOrder& order, std::ostream* out) { *out << order.name; }
class ChildMadeBeforeItsRoot : public ::testing::TestWithParam<ChildOrder> {};

TEST_P(ChildMadeBeforeItsRoot, RidesAsOneMadeAfterIt) {
    const ChildOrder& order = GetParam();
    const std::string carrier = std::string("C:Tamsorel\n") + order.carrierState + "END\n";
    const std::string dome = "D:TSDome2\n  ATTACHED 0:1,C\nEND\n";
    const std::string events = "0 THGROUP C THGROUP_MAIN 1\n";
    World after = st::loadWorld(order.environment + st::scenarioText(carrier + dome, events));
    World before = st::loadWorld(order.environment + st::scenarioText(dome + carrier, events));
    const vh::Vec3 start = after.vessel("D").body().pos;
    for (int i = 0; i < 50; ++i) {
        after.sim->step();
        before.sim->step();
    }
    const vh::Body& expected = after.vessel("D").body();
    const vh::Body& carried = before.vessel("D").body();
    EXPECT_GT(vh::length(expected.pos - start), 1.0) << "the assembly moved";
    const auto numbers = [](const vh::Body& b) {
        std::vector<double> all{b.pos.x, b.pos.y, b.pos.z, b.vel.x, b.vel.y, b.vel.z, b.angVel.x, b.angVel.y, b.angVel.z};
        all.insert(all.end(), b.rot.m.begin(), b.rot.m.end());
        return all;
    };
    EXPECT_EQ(numbers(carried), numbers(expected)) << "bit for bit";
}
INSTANTIATE_TEST_SUITE_P(Worlds, ChildMadeBeforeItsRoot, ::testing::ValuesIn(kChildOrders),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(Assembly, AReleasedDomeLeavesWithTheMountsVelocityPlusOneMetrePerSecond) {
    World world = st::loadWorld(st::scenarioText("C:Tamsorel\n  VEL 3 0 0\nEND\nD:TSDome1\n  ATTACHED 0:0,C\nEND\n",
                                                 "0 KEY C 1\n"));
    world.sim->step();
    const vh::VesselRecord& d = world.vessel("D");
    EXPECT_FALSE(d.parent().valid());
    // Released with (3, 1, 0) m/s, then pushed for one frame along +y.
    EXPECT_NEAR(d.body().vel.x, 3.0, 1e-12);
    EXPECT_NEAR(d.body().vel.y, 1.0 + 500000.0 / (d.mass()) * kFrame, 1e-6);
}

// --- conservation ---------------------------------------------------------

// The motion of every live vessel taken together, each counted from its own
// record: momentum, and angular momentum and kinetic energy about the common
// centre of mass, in the global frame.
struct Motion {
    vh::Vec3 momentum{0, 0, 0};
    vh::Vec3 angularMomentum{0, 0, 0};
    double rotationalEnergy = 0.0;  // of the turning about the centre, spins and orbits
};

vh::Vec3 ownMomentum(const vh::VesselRecord& r) {
    const vh::Vec3 j = r.mass() * r.hull.pmi;
    const vh::Vec3& w = r.body().angVel;
    return r.body().rot * vh::Vec3{j.x * w.x, j.y * w.y, j.z * w.z};
}

Motion motionOf(World& world) {
    double mass = 0.0;
    vh::Vec3 moment{0, 0, 0};
    Motion motion;
    for (const vh::VesselId id : world.host->vessels()) {
        const vh::VesselRecord& r = world.host->record(id);
        mass += r.mass();
        moment = moment + r.mass() * r.body().pos;
        motion.momentum = motion.momentum + r.mass() * r.body().vel;
    }
    const vh::Vec3 centre = (1.0 / mass) * moment;
    const vh::Vec3 centreVel = (1.0 / mass) * motion.momentum;
    for (const vh::VesselId id : world.host->vessels()) {
        const vh::VesselRecord& r = world.host->record(id);
        const vh::Vec3 v = r.body().vel - centreVel;
        const vh::Vec3 own = ownMomentum(r);
        motion.angularMomentum = motion.angularMomentum + own + r.mass() * vh::cross(r.body().pos - centre, v);
        motion.rotationalEnergy += 0.5 * vh::dot(r.body().rot * r.body().angVel, own) + 0.5 * r.mass() * vh::dot(v, v);
    }
    return motion;
}

std::string domesOnEveryMount() {
    std::string ships;
    for (int d = 0; d < 6; ++d)
        ships += "D" + std::to_string(d) + ":TSDome" + std::to_string(d % 3 + 1) + "\n  ATTACHED 0:" + std::to_string(d) +
                 ",C\nEND\n";
    return ships;
}

// VROT takes degrees per second.
std::string spinLine(const vh::Vec3& radiansPerSecond) {
    const vh::Vec3 d = (1.0 / vh::kDegree) * radiansPerSecond;
    char line[128];
    std::snprintf(line, sizeof line, "  VROT %.17g %.17g %.17g\n", d.x, d.y, d.z);
    return line;
}

struct FreeSpin {
    const char* name;
    vh::Vec3 rate;  // the carrier's, rad/s in its own frame
    bool domes;     // all six attached: an assembly whose inertia is not diagonal
};
void PrintTo(const FreeSpin& s, std::ostream* out) { *out << s.name; }
const FreeSpin kFreeSpins[] = {
    {"CarrierAtOneRadianPerSecondOffItsAxes", {1.0, 1.0, 0.0}, false},
    {"CarrierAboutEveryAxis", {0.3, -0.5, 0.7}, false},
    {"CarrierWithSixDomesAtATenthOfARadian", {0.1, 0.1, 0.0}, true},
    {"CarrierWithSixDomesTumbling", {0.05, -0.2, 0.3}, true},
};

class TorqueFreeSpin : public ::testing::TestWithParam<FreeSpin> {};

TEST_P(TorqueFreeSpin, KeepsAngularMomentumAndEnergyForAMinute) {
    const FreeSpin& spin = GetParam();
    World world = st::loadWorld(st::scenarioText("C:Tamsorel\n" + spinLine(spin.rate) + "END\n" +
                                                     (spin.domes ? domesOnEveryMount() : std::string()),
                                                 "60 END\n"));
    const Motion before = motionOf(world);
    int frames = 0;
    while (!world.sim->finished()) {
        world.sim->step();
        ++frames;
    }
    EXPECT_EQ(frames, 3000);
    const Motion after = motionOf(world);
    const double l = vh::length(before.angularMomentum);
    EXPECT_NEAR(vh::length(after.angularMomentum) / l, 1.0, 1e-9);
    EXPECT_NEAR(after.rotationalEnergy / before.rotationalEnergy, 1.0, 1e-6);
    // Seen from outside, the angular momentum keeps its direction too.
    EXPECT_LT(vh::length(after.angularMomentum - before.angularMomentum) / l, 1e-9);
    // The assembly turns about its centre of mass, which keeps its velocity.
    const double mass = [&] {
        double m = 0.0;
        for (const vh::VesselId id : world.host->vessels()) m += world.host->record(id).mass();
        return m;
    }();
    EXPECT_LT(vh::length(after.momentum - before.momentum) / mass, 1e-9);
    if (spin.domes) {
        for (int d = 0; d < 6; ++d) EXPECT_TRUE(world.vessel("D" + std::to_string(d)).parent().valid());
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, TorqueFreeSpin, ::testing::ValuesIn(kFreeSpins),
                         [](const ::testing::TestParamInfo<FreeSpin>& param) { return std::string(param.param.name); });

// A spin so slow that a frame's turn squares to nothing leaves the attitude
// a rotation and the assembly where it was (its members' places included).
TEST(TorqueFreeSpin, AVanishingRateTurnsNothing) {
    for (const double rate : {1e-300, 1e-200, 1e-160}) {
        for (const bool domes : {false, true}) {
            World world = st::loadWorld(st::scenarioText(
                "C:Tamsorel\n" + spinLine({0.0, rate, 0.0}) + "END\n" + (domes ? domesOnEveryMount() : std::string())));
            std::vector<vh::Vec3> places;
            for (const vh::VesselId id : world.host->vessels()) places.push_back(world.host->record(id).body().pos);
            for (int frame = 0; frame < 5; ++frame) world.sim->step();
            const vh::Mat3& rot = world.vessel("C").body().rot;
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    EXPECT_NEAR(rot(i, j), i == j ? 1.0 : 0.0, 1e-12) << rate << " rad/s, domes " << domes;
            for (std::size_t v = 0; v < places.size(); ++v) {
                const vh::Vec3 moved = world.host->record(world.host->vessels()[v]).body().pos - places[v];
                EXPECT_LT(vh::length(moved), 1e-9) << rate << " rad/s, domes " << domes << ", vessel " << v;
            }
        }
    }
}

TEST(Assembly, AForceOffItsCentreOfMassTurnsItAboutThatCentre) {
    // The carrier's main engine pushes through the carrier's origin, which the
    // dome on the first mount puts off the assembly's centre of mass: the
    // assembly starts to turn, about its centre, with the torque about there.
    World world = st::loadWorld(st::scenarioText("C:Tamsorel\nEND\nD:TSDome1\n  ATTACHED 0:0,C\nEND\n",
                                                 "0 THGROUP C THGROUP_MAIN 1\n"));
    const Motion before = motionOf(world);
    EXPECT_NEAR(vh::length(before.angularMomentum), 0.0, 1e-6);
    const vh::VesselRecord& c = world.vessel("C");
    const vh::VesselRecord& d = world.vessel("D");
    const double mass = c.mass() + d.mass();
    const vh::Vec3 centre = (1.0 / mass) * (c.mass() * c.body().pos + d.mass() * d.body().pos);
    world.sim->step();
    const vh::Vec3 force = c.body().rot * vh::Vec3{0, 0, 1000000.0};
    const vh::Vec3 torque = vh::cross(c.body().pos - centre, force);
    ASSERT_GT(vh::length(torque), 1e5) << "the mount lies well off the engine's line";
    const Motion after = motionOf(world);
    EXPECT_NEAR(vh::length(after.angularMomentum - kFrame * torque) / vh::length(kFrame * torque), 0.0, 1e-6);
    EXPECT_NEAR(vh::length(after.momentum - kFrame * force) / (kFrame * 1000000.0), 0.0, 1e-7);
}

struct Release {
    const char* name;
    int key;        // the carrier's key for the mount
    vh::Vec3 rate;  // the carrier's turning, rad/s in its own frame
    vh::Vec3 vel;   // the carrier's velocity, m/s
};
void PrintTo(const Release& r, std::ostream* out) { *out << r.name; }
const Release kReleases[] = {
    {"FirstMountTurningAboutX", 1, {0.1, 0.0, 0.0}, {0, 0, 0}},
    {"FourthMountTurningAboutZ", 4, {0.0, 0.0, 0.1}, {0, 0, 0}},
    {"SixthMountTumblingAndMoving", 6, {0.07, -0.05, 0.1}, {3, -2, 40}},
};

class ReleaseFromATurningCarrier : public ::testing::TestWithParam<Release> {};

// Records the released dome's motion once the frame's events are done: the
// key that releases it is pressed among them.
class AfterTheRelease : public vh::SimulationListener {
public:
    AfterTheRelease(World& w, std::string name) : world(w), dome(std::move(name)) {}
    void stageDone(vh::Stage stage) override {
        if (stage == vh::Stage::dueEvents) body = world.vessel(dome).body();
    }
    vh::Body body;

private:
    World& world;
    std::string dome;
};

TEST_P(ReleaseFromATurningCarrier, GivesTheDomeOnlyThePush) {
    const Release& release = GetParam();
    char vel[96];
    std::snprintf(vel, sizeof vel, "  VEL %g %g %g\n", release.vel.x, release.vel.y, release.vel.z);
    World world = st::loadWorld(st::scenarioText("C:Tamsorel\n" + spinLine(release.rate) + vel + "END\n" + domesOnEveryMount(),
                                                 "0.2 KEY C " + std::to_string(release.key) + "\n"));
    const std::string dome = "D" + std::to_string(release.key - 1);
    for (int i = 0; i < 10; ++i) world.sim->step();  // turning, every dome on
    const vh::Body carrier = world.vessel("C").body();
    const vh::Body before = world.vessel(dome).body();
    AfterTheRelease after(world, dome);
    world.sim->setListener(&after);
    world.sim->step();
    ASSERT_FALSE(world.vessel(dome).parent().valid());
    // On the mount the dome's origin moved with the turning assembly; freed, it
    // keeps that velocity and gains 1 m/s along the mount's direction.
    const vh::VesselRecord& c = world.vessel("C");
    const vh::AttachmentPoint& mount = c.attachments[c.parentSidePoints[static_cast<std::size_t>(release.key - 1)]];
    const vh::Vec3 push = carrier.rot * vh::normalized(mount.dir);
    EXPECT_NEAR(vh::length(after.body.vel - before.vel - push), 0.0, 1e-9);
    const vh::Vec3 spinBefore = before.rot * before.angVel;
    const vh::Vec3 spinAfter = after.body.rot * after.body.angVel;
    EXPECT_NEAR(vh::length(spinAfter - spinBefore), 0.0, 1e-12) << "the dome keeps the carrier's turning";
    // The carried velocity is the turning at the dome's origin, far from the mount.
    const vh::Vec3 omega = carrier.rot * carrier.angVel;
    EXPECT_NEAR(vh::length(before.vel - carrier.vel - vh::cross(omega, before.pos - carrier.pos)), 0.0, 1e-9);
    EXPECT_GT(vh::length(vh::cross(omega, before.pos - (carrier.pos + carrier.rot * mount.pos))), 1.0);
}

INSTANTIATE_TEST_SUITE_P(Mounts, ReleaseFromATurningCarrier, ::testing::ValuesIn(kReleases),
                         [](const ::testing::TestParamInfo<Release>& param) { return std::string(param.param.name); });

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
    // ...and as they burn out and the host deletes them, to the last.
    before = vh::alloc::allocations();
    while (world.host->vessels().size() > 1) world.sim->step();
    EXPECT_EQ(vh::alloc::allocations() - before, 0u) << "frames that delete domes";
}

// Vessels made, flown for a frame and destroyed, round after round, beside a
// carrier that stays: the heap holds as many bytes and blocks after 101,000
// rounds as after the first thousand, so what a destroyed vessel had serves
// the next.
struct Rounds {
    const char* name;
    std::vector<const char*> classes;  // made in each round, in this order
};

void PrintTo(const Rounds& rounds, std::ostream* out) { *out << rounds.name; }

class MemoryOverRounds : public ::testing::TestWithParam<Rounds> {};

TEST_P(MemoryOverRounds, StaysFlat) {
    if (!vh::alloc::counting()) GTEST_SKIP() << "this build does not count allocations";
    World world = st::loadWorld(st::scenarioText("C:Tamsorel\nEND\n"));
    const auto round = [&] {
        std::vector<vh::VesselId> made;
        for (const char* className : GetParam().classes)
            made.push_back(world.host->createVessel("V" + std::to_string(made.size()), className));
        world.sim->step();
        for (const vh::VesselId id : made) world.host->destroyVessel(id);
        world.sim->step();
    };
    for (int i = 0; i < 1000; ++i) round();
    const std::int64_t bytes = vh::alloc::bytesInUse();
    const std::int64_t blocks = vh::alloc::blocksInUse();
    for (int i = 0; i < 100000; ++i) round();
    EXPECT_EQ(vh::alloc::bytesInUse(), bytes);
    EXPECT_EQ(vh::alloc::blocksInUse(), blocks);
    EXPECT_EQ(world.host->vessels().size(), 1u);
}

const Rounds kRounds[] = {
    {"OneDome", {"TSDome1"}},
    {"ACarrierThenADome", {"Tamsorel", "TSDome2"}},
    {"ADomeThenACarrier", {"TSDome3", "Tamsorel"}},
};

INSTANTIATE_TEST_SUITE_P(Vessels, MemoryOverRounds, ::testing::ValuesIn(kRounds),
                         [](const ::testing::TestParamInfo<Rounds>& param) { return std::string(param.param.name); });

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
