// Orbits about a central body: the two-body math on its own, then vessels
// flown through the real modules in orbit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string>

#include "host/sim/orbit.h"
#include "host/sim/text.h"
#include "tests/sim_support.h"

namespace {

using vh::operator-;
using vh::operator==;
using vh::operator*;
using vh::operator+;

constexpr double kEarthGm = 3.986004418e14;
constexpr double kEarthRadius = 6371000.0;
constexpr double kPi = std::numbers::pi;

// The position on an ellipse at time t after periapsis, from Kepler's
// equation M = E - e sin E solved by Newton's method: apart from the universal
// variables the host propagates with.
vh::Vec3 ellipsePosition(const vh::OrbitElements& el, double t, double gm) {
    const double meanMotion = std::sqrt(gm / (el.a * el.a * el.a));
    const double mean = std::fmod(meanMotion * t, 2.0 * kPi);
    double ecc = mean;
    for (int i = 0; i < 50; ++i) ecc -= (ecc - el.e * std::sin(ecc) - mean) / (1.0 - el.e * std::cos(ecc));
    const double nu = 2.0 * std::atan2(std::sqrt(1.0 + el.e) * std::sin(ecc / 2), std::sqrt(1.0 - el.e) * std::cos(ecc / 2));
    vh::OrbitElements at = el;
    at.nu = nu;
    return vh::stateFromElements(at, gm).pos;
}

struct Conic {
    const char* name;
    vh::OrbitElements elements;  // angles in radians; nu is the start
};
// Printed as its own name, so a case is named the same in every build.
[[maybe_unused]] void PrintTo(const Conic& c, std::ostream* out) { *out << c.name; }
const Conic kConics[] = {
    {"LowCircular", {kEarthRadius + 400e3, 0.0, 0.9, 0.3, 0.0, 0.0}},
    {"Eccentric", {1.0e7, 0.3, 0.5, 1.0, 2.0, 0.0}},
    {"Equatorial", {8.0e6, 0.1, 0.0, 0.0, 1.5, 0.0}},
    {"Retrograde", {9.0e6, 0.6, 2.8, 4.0, 0.7, 0.0}},
    {"Hyperbola", {-2.0e7, 1.5, 0.4, 0.2, 0.1, 0.3}},
};

class TwoBody : public ::testing::TestWithParam<Conic> {};

TEST_P(TwoBody, ElementsGiveTheirStateAndBack) {
    vh::OrbitElements el = GetParam().elements;
    el.nu = 1.2;
    const vh::OrbitState s = vh::stateFromElements(el, kEarthGm);
    const vh::OrbitElements back = vh::elementsFromState(s, kEarthGm);
    const vh::OrbitState again = vh::stateFromElements(back, kEarthGm);
    EXPECT_NEAR(back.a, el.a, std::abs(el.a) * 1e-12);
    EXPECT_NEAR(back.e, el.e, 1e-12);
    EXPECT_NEAR(back.i, el.i, 1e-12);
    EXPECT_LT(vh::length(again.pos - s.pos), 1e-6);
    EXPECT_LT(vh::length(again.vel - s.vel), 1e-9);
}

TEST_P(TwoBody, PropagationFollowsTheConicAtAnyStep) {
    const vh::OrbitElements el = GetParam().elements;
    const vh::OrbitState start = vh::stateFromElements(el, kEarthGm);
    if (el.e > 1.0) {
        // Out and back again along the hyperbola.
        const vh::OrbitState out = vh::propagateKepler(start, 5000.0, kEarthGm);
        const vh::OrbitState back = vh::propagateKepler(out, -5000.0, kEarthGm);
        EXPECT_LT(vh::length(back.pos - start.pos), 1e-5);
        EXPECT_GT(vh::length(out.pos), 2.0 * vh::length(start.pos));
        return;
    }
    const double period = vh::apsidesOf(start, kEarthGm).period;
    for (const double step : {1.0, 97.0, period / 3.0, 3.5 * period}) {
        vh::OrbitState s = start;
        double t = 0.0;
        for (int k = 0; k < 20; ++k, t += step) s = vh::propagateKepler(s, step, kEarthGm);
        // Rounding only: well below a millimetre over 70 periods.
        EXPECT_LT(vh::length(s.pos - ellipsePosition(el, t, kEarthGm)), 1e-3) << "step " << step;
    }
}

TEST_P(TwoBody, ApsidesAreThoseOfTheElements) {
    const vh::OrbitElements el = GetParam().elements;
    const vh::Apsides ap = vh::apsidesOf(vh::stateFromElements(el, kEarthGm), kEarthGm);
    EXPECT_NEAR(ap.periapsis, el.a * (1.0 - el.e), 1e-6 * std::abs(el.a));
    if (el.e < 1.0) {
        EXPECT_NEAR(ap.apoapsis, el.a * (1.0 + el.e), 1e-6 * el.a);
        EXPECT_NEAR(ap.period, 2.0 * kPi * std::sqrt(el.a * el.a * el.a / kEarthGm), 1e-9 * ap.period);
    } else {
        EXPECT_TRUE(std::isinf(ap.apoapsis));
        EXPECT_TRUE(std::isinf(ap.period));
    }
}

INSTANTIATE_TEST_SUITE_P(Conics, TwoBody, ::testing::ValuesIn(kConics),
                         [](const ::testing::TestParamInfo<Conic>& p) { return std::string(p.param.name); });

// A scenario around Earth with one carrier whose block holds these lines.
std::string aroundEarth(const std::string& vesselLines, const std::string& body = "CENTRAL_BODY Earth") {
    return "BEGIN_ENVIRONMENT\n  " + body + "\nEND_ENVIRONMENT\nBEGIN_SHIPS\nC:Tamsorel\n" + vesselLines +
           "END\nEND_SHIPS\n";
}

struct BadOrbitLine {
    const char* name;
    std::string text;
    int line;
    const char* says;
};
// Printed as its own name, so a case is named the same in every build.
[[maybe_unused]] void PrintTo(const BadOrbitLine& c, std::ostream* out) { *out << c.name; }
const BadOrbitLine kBadOrbitLines[] = {
    {"OpenWithPositiveAxis", aroundEarth("  ELEMENTS 7e6 1.2 0 0 0 0\n"), 6, "open orbit"},
    {"Parabola", aroundEarth("  ELEMENTS -7e6 1 0 0 0 0\n"), 6, "parabola"},
    {"PeriapsisInside", aroundEarth("  ELEMENTS 7e6 0.2 0 0 0 0\n"), 6, "is inside Earth"},
    {"PastTheAsymptotes", aroundEarth("  ELEMENTS -7e7 1.2 0 0 0 170\n"), 6, "beyond the asymptotes"},
    {"PeriapsisInsideAMoon", aroundEarth("  ELEMENTS 2e6 0.2 0 0 0 0\n", "CENTRAL_BODY Moon"), 6, "inside Moon"},
    {"NotANumber", aroundEarth("  ELEMENTS 7e6 nan 0 0 0 0\n"), 6, "malformed number"},
    {"TooFewValues", aroundEarth("  ELEMENTS 7e6 0 0 0 0\n"), 6, "expected a e i raan argp nu"},
    {"NegativeEccentricity", aroundEarth("  ELEMENTS 7e6 -0.1 0 0 0 0\n"), 6, "0 or more"},
    {"BesidesPos", aroundEarth("  POS 7e6 0 0\n  ELEMENTS 7e6 0 0 0 0 0\n"), 7, "not both"},
    {"Twice", aroundEarth("  ELEMENTS 7e6 0 0 0 0 0\n  ELEMENTS 7e6 0 0 0 0 0\n"), 7, "second ELEMENTS"},
    {"WithoutABody", "BEGIN_SHIPS\nC:Tamsorel\n  ELEMENTS 7e6 0 0 0 0 0\nEND\nEND_SHIPS\n", 3, "needs a central body"},
    {"UnknownBody", aroundEarth("", "CENTRAL_BODY Vulcan"), 2, "unknown body"},
    {"BodyWithoutMass", aroundEarth("", "CENTRAL_BODY Rock 0 1000"), 2, "GM must be"},
    {"BodyWithoutSize", aroundEarth("", "CENTRAL_BODY Rock 1e10 -1"), 2, "radius must be"},
};

class BadOrbit : public ::testing::TestWithParam<BadOrbitLine> {};

TEST_P(BadOrbit, IsRefusedAtItsLine) {
    const vh::ScenarioParse parsed = vh::parseScenario(GetParam().text, "orbit.scn");
    ASSERT_EQ(parsed.diagnostics.size(), 1u);
    const std::string text = parsed.diagnostics[0].text();
    EXPECT_EQ(text.rfind("orbit.scn:" + std::to_string(GetParam().line) + ": ", 0), 0u) << text;
    EXPECT_NE(text.find(GetParam().says), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Lines, BadOrbit, ::testing::ValuesIn(kBadOrbitLines),
                         [](const ::testing::TestParamInfo<BadOrbitLine>& p) { return std::string(p.param.name); });

TEST(ScenarioOrbit, ElementsPlaceTheVesselAndASaveWritesPositionAndBody) {
    const std::string custom = "CENTRAL_BODY Rock 1e13 2e6";
    st::World world = st::loadWorld(aroundEarth("  ELEMENTS 3e6 0.1 30 40 50 60\n", custom));
    ASSERT_TRUE(world.sim->centralBody().has_value());
    EXPECT_EQ(world.sim->centralBody()->gm, 1e13);
    const vh::OrbitElements el{3e6, 0.1, 30 * vh::kDegree, 40 * vh::kDegree, 50 * vh::kDegree, 60 * vh::kDegree};
    const vh::OrbitState expected = vh::stateFromElements(el, 1e13);
    EXPECT_TRUE(world.vessel("C").body().pos == expected.pos);
    EXPECT_TRUE(world.vessel("C").body().vel == expected.vel);
    const vh::Environment now = world.sim->environmentNow();
    const std::string saved = vh::saveScenarioText(*world.host, {}, now, {});
    EXPECT_NE(saved.find("  CENTRAL_BODY Rock 10000000000000 2000000\n"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("ELEMENTS"), std::string::npos) << saved;
    st::World again = st::loadWorld(saved);
    EXPECT_EQ(again.sim->centralBody()->radius, 2e6);
    EXPECT_TRUE(again.vessel("C").body().pos == expected.pos);
    EXPECT_TRUE(again.vessel("C").body().vel == expected.vel);
}

// A world around Earth at this frame length with one carrier on these elements
// (angles in degrees) and these events.
std::string carrierInOrbit(const vh::OrbitElements& el, double frame, const std::string& events = {}) {
    char line[256];
    std::snprintf(line, sizeof line, "  ELEMENTS %.17g %.17g %.17g %.17g %.17g %.17g\n", el.a, el.e, el.i, el.raan,
                  el.argp, el.nu);
    std::string text = "BEGIN_ENVIRONMENT\n  CENTRAL_BODY Earth\n  FRAME_LENGTH " + vh::text::shortest(frame) +
                       "\nEND_ENVIRONMENT\nBEGIN_SHIPS\nC:Tamsorel\n" + line + "END\nEND_SHIPS\n";
    if (!events.empty()) text += "BEGIN_EVENTS\n" + events + "END_EVENTS\n";
    return text;
}

struct Coast {
    const char* name;
    double a, e;
    double frame;
};
// Printed as its own name, so a case is named the same in every build.
[[maybe_unused]] void PrintTo(const Coast& c, std::ostream* out) { *out << c.name; }
// Errors seen: 7e-5 m, 2e-6 m, 4e-4 m and 2e-7 m.
const Coast kCoasts[] = {
    {"Circular400kmAt20ms", kEarthRadius + 400e3, 0.0, 0.02},
    {"Circular400kmAt10s", kEarthRadius + 400e3, 0.0, 10.0},
    {"Eccentric0p3At20ms", (kEarthRadius + 400e3) / 0.7, 0.3, 0.02},
    {"Eccentric0p3At10s", (kEarthRadius + 400e3) / 0.7, 0.3, 10.0},
};

class CoastInOrbit : public ::testing::TestWithParam<Coast> {};

TEST_P(CoastInOrbit, StaysWithinAMetreOfTheKeplerOrbitForTenOrbits) {
    const Coast& c = GetParam();
    const vh::OrbitElements degrees{c.a, c.e, 51.6, 30.0, 40.0, 0.0};
    st::World world = st::loadWorld(carrierInOrbit(degrees, c.frame));
    const vh::OrbitElements el{c.a, c.e, 51.6 * vh::kDegree, 30.0 * vh::kDegree, 40.0 * vh::kDegree, 0.0};
    const double period = 2.0 * kPi * std::sqrt(c.a * c.a * c.a / kEarthGm);
    const auto frames = static_cast<std::uint64_t>(std::ceil(10.0 * period / c.frame));
    for (std::uint64_t k = 0; k < frames; ++k) world.sim->step();
    const vh::Vec3 expected = ellipsePosition(el, static_cast<double>(frames) * c.frame, kEarthGm);
    EXPECT_LT(vh::length(world.vessel("C").body().pos - expected), 1.0);
}

INSTANTIATE_TEST_SUITE_P(Orbits, CoastInOrbit, ::testing::ValuesIn(kCoasts),
                         [](const ::testing::TestParamInfo<Coast>& p) { return std::string(p.param.name); });

// r'' = -gm r / |r|^3 + a, by the classical Runge-Kutta method.
vh::OrbitState rungeKutta(vh::OrbitState s, const vh::Vec3& thrust, double step, int steps) {
    const auto accel = [&](const vh::Vec3& r) {
        const double d = vh::length(r);
        return thrust - (kEarthGm / (d * d * d)) * r;
    };
    for (int k = 0; k < steps; ++k) {
        const vh::Vec3 a1 = accel(s.pos);
        const vh::Vec3 v2 = s.vel + (0.5 * step) * a1;
        const vh::Vec3 a2 = accel(s.pos + (0.5 * step) * s.vel);
        const vh::Vec3 v3 = s.vel + (0.5 * step) * a2;
        const vh::Vec3 a3 = accel(s.pos + (0.5 * step) * v2);
        const vh::Vec3 v4 = s.vel + step * a3;
        const vh::Vec3 a4 = accel(s.pos + step * v3);
        s.pos = s.pos + (step / 6.0) * (s.vel + 2.0 * v2 + 2.0 * v3 + v4);
        s.vel = s.vel + (step / 6.0) * (a1 + 2.0 * a2 + 2.0 * a3 + a4);
    }
    return s;
}

TEST(BurnInOrbit, AHundredSecondsOfTheMainEngineEndWithinATenthOfAMetreOfTheExactPath) {
    constexpr double kFrame = 0.02;
    // Inclined 90 degrees, the carrier's +z (its main engine's thrust) is along its velocity at the start.
    const vh::OrbitElements degrees{kEarthRadius + 400e3, 0.0, 90.0, 0.0, 0.0, 0.0};
    st::World world = st::loadWorld(carrierInOrbit(degrees, kFrame, "0 THGROUP C THGROUP_MAIN 1\n100 THGROUP C THGROUP_MAIN 0\n"));
    const vh::OrbitState start{world.vessel("C").body().pos, world.vessel("C").body().vel};
    for (int k = 0; k < 5000; ++k) world.sim->step();
    // The tanks are full after every vessel step: the forces meet the carrier
    // less one frame's burn, the same in every frame. Error seen: 3e-7 m.
    const double mass = 1000000.0 + 110001.0 - 1000000.0 / 640000.0 * kFrame;
    const vh::OrbitState exact = rungeKutta(start, vh::Vec3{0, 0, 1000000.0 / mass}, 0.001, 100000);
    EXPECT_LT(vh::length(world.vessel("C").body().pos - exact.pos), 0.1);
    EXPECT_LT(vh::length(world.vessel("C").body().vel - exact.vel), 1e-3);
    EXPECT_GT(vh::length(world.vessel("C").body().vel) - vh::length(start.vel), 80.0) << "the burn ran";
}

std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

TEST(Surface, AFallingCarrierRestsOnTheSurfaceAndASaveOfItStaysThere) {
    // 500 m above the Moon's surface plus the carrier's size of 810.5 m, at rest.
    const std::string resting = "  POS 0 0 1738210.5\n  VEL 0 0 0\n";
    st::TempDir dir;
    st::writeFile(dir / "fall.scn", "BEGIN_ENVIRONMENT\n  CENTRAL_BODY Moon\nEND_ENVIRONMENT\nBEGIN_SHIPS\nC:Tamsorel\n"
                                    "  POS 0 0 1738710.5\n  VEL 0 0 0\nEND\nEND_SHIPS\n");
    const st::HostRun fall = st::runHost("run '" + (dir / "fall.scn").string() + "' --until 60 --save '" +
                                         (dir / "landed.scn").string() + "'");
    ASSERT_EQ(fall.status, 0) << fall.err;
    EXPECT_EQ(countOf(fall.out, "reached the surface at 40.31 m/s\n"), 1u) << fall.out;
    const std::string landed = st::readFile(dir / "landed.scn");
    EXPECT_NE(landed.find(resting), std::string::npos) << landed;
    const st::HostRun again = st::runHost("run '" + (dir / "landed.scn").string() + "' --until 120 --save -");
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(countOf(again.out, "reached the surface"), 0u) << again.out;
    EXPECT_NE(again.out.find(resting), std::string::npos) << again.out;
}

// A carrier spinning in orbit with a dome on each mount, the first released at 1 s.
std::string domesOnASpinningCarrier() {
    std::string text = "BEGIN_ENVIRONMENT\n  CENTRAL_BODY Earth\nEND_ENVIRONMENT\nBEGIN_SHIPS\n"
                       "C:Tamsorel\n  ELEMENTS 7500000 0.1 51.6 30 40 10\n  VROT 0.5 2 1\nEND\n";
    for (int d = 0; d < 6; ++d)
        text += "D" + std::to_string(d + 1) + ":TSDome" + std::to_string(d % 3 + 1) + "\n  ATTACHED 0:" +
                std::to_string(d) + ",C\nEND\n";
    return text + "END_SHIPS\nBEGIN_EVENTS\n  1 KEY C 1\nEND_EVENTS\n";
}

bool sameBits(const vh::Body& a, const vh::Body& b) { return std::memcmp(&a, &b, sizeof(vh::Body)) == 0; }

// Every vessel's body in both worlds, read now, the same bit for bit.
void expectSameBodies(st::World& read, st::World& reference, int frame) {
    for (const vh::VesselId id : reference.host->vessels()) {
        const vh::VesselRecord& r = reference.host->record(id);
        EXPECT_TRUE(sameBits(read.vessel(r.name).body(), r.body())) << r.name << " after frame " << frame;
    }
}

// A rider's body is worked out when it is read: read after every frame or
// now and then, across a release, and after the physics is gone, it is the
// same bit for bit.
TEST(RidersInOrbit, ABodyReadLateIsTheBodyReadEveryFrame) {
    st::World everyFrame = st::loadWorld(domesOnASpinningCarrier());
    st::World late = st::loadWorld(domesOnASpinningCarrier());
    bool leftUnplaced = false;
    for (int frame = 1; frame <= 120; ++frame) {
        everyFrame.sim->step();
        late.sim->step();
        for (const vh::VesselId id : everyFrame.host->vessels()) (void)everyFrame.host->record(id).body();
        leftUnplaced = leftUnplaced || late.host->unplaced(late.vessel("D6").id.slot);
        if (frame % 40 == 0) expectSameBodies(late, everyFrame, frame);
    }
    EXPECT_TRUE(leftUnplaced) << "the riders were carried in every frame: nothing was read late";
    for (int frame = 121; frame <= 130; ++frame) {
        everyFrame.sim->step();
        late.sim->step();
        for (const vh::VesselId id : everyFrame.host->vessels()) (void)everyFrame.host->record(id).body();
    }
    late.sim.reset();
    for (const vh::VesselId id : late.host->vessels()) EXPECT_FALSE(late.host->unplaced(id.slot));
    expectSameBodies(late, everyFrame, 130);
}

TEST(Surface, EachVesselRestsAtItsOwnSizeWhateverSizesTheOthersSet) {
    // The carrier (810.5 m) sets its size before the dome (79.3 m) does: each
    // comes down at its own size, not at the largest or the last one set.
    st::TempDir dir;
    st::writeFile(dir / "two.scn", "BEGIN_ENVIRONMENT\n  CENTRAL_BODY Moon\nEND_ENVIRONMENT\nBEGIN_SHIPS\n"
                                   "C:Tamsorel\n  POS 0 0 1738710.5\n  VEL 0 0 0\nEND\n"
                                   "D:TSDome1\n  POS 0 0 -1737490\n  VEL 0 -3 0\nEND\nEND_SHIPS\n");
    const st::HostRun run = st::runHost("run '" + (dir / "two.scn").string() + "' --until 30 --save '" +
                                        (dir / "end.scn").string() + "'");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(countOf(run.out, "D         reached the surface at 148.62 m/s\n"), 1u) << run.out;
    EXPECT_EQ(countOf(run.out, "C         reached the surface at 40.31 m/s\n"), 1u) << run.out;
    EXPECT_NE(st::readFile(dir / "end.scn").find("  POS 0 0 1738210.5\n  VEL 0 0 0\n"), std::string::npos);
}

}  // namespace
