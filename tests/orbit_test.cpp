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

}  // namespace
