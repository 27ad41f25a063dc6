// Orbits about a central body: the two-body math on its own, then vessels
// flown through the real modules in orbit.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "host/sim/orbit.h"
#include "tests/sim_support.h"

namespace {

using vh::operator-;
using vh::operator==;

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
const BadOrbitLine kBadOrbitLines[] = {
    {"OpenWithPositiveAxis", aroundEarth("  ELEMENTS 7e6 1.2 0 0 0 0\n"), 6, "open orbit"},
    {"Parabola", aroundEarth("  ELEMENTS -7e6 1 0 0 0 0\n"), 6, "parabola"},
    {"PeriapsisInside", aroundEarth("  ELEMENTS 7e6 0.2 0 0 0 0\n"), 6, "is inside Earth"},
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
    EXPECT_TRUE(world.vessel("C").body.pos == expected.pos);
    EXPECT_TRUE(world.vessel("C").body.vel == expected.vel);
    const vh::Environment now{world.sim->time(), world.sim->frameLength(), world.sim->centralBody()};
    const std::string saved = vh::saveScenarioText(*world.host, {}, now, {});
    EXPECT_NE(saved.find("  CENTRAL_BODY Rock 10000000000000 2000000\n"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("ELEMENTS"), std::string::npos) << saved;
    st::World again = st::loadWorld(saved);
    EXPECT_EQ(again.sim->centralBody()->radius, 2e6);
    EXPECT_TRUE(again.vessel("C").body.pos == expected.pos);
    EXPECT_TRUE(again.vessel("C").body.vel == expected.vel);
}

}  // namespace
