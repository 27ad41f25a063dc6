#include "host/sim/orbit.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace vh {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The Stumpff functions C(z) = (1 - cos sqrt z) / z and S(z) = (sqrt z -
// sin sqrt z) / sqrt z^3, continued to z <= 0; by their series near 0,
// where the closed forms cancel.
struct Stumpff {
    double c, s;
};
Stumpff stumpff(double z) {
    if (std::abs(z) < 1.0) {
        // c = sum (-z)^k / (2k+2)!, s = sum (-z)^k / (2k+3)!: 12 terms reach
        // rounding. The terms fall in size, c and s lie near 1/2 and 1/6, and
        // a term below 2^-56 of its sum is less than half the spacing of the
        // numbers there, so neither it nor any term after it changes a bit
        // of the sum: the series ends there (two terms a frame in a low orbit).
        double c = 0.0, s = 0.0, termC = 0.5, termS = 1.0 / 6.0;
        for (int k = 0; k < 12; ++k) {
            if (std::abs(termC) < 0x1p-56 * c && std::abs(termS) < 0x1p-56 * s) break;
            c += termC;
            s += termS;
            termC *= -z / ((2.0 * k + 3.0) * (2.0 * k + 4.0));
            termS *= -z / ((2.0 * k + 4.0) * (2.0 * k + 5.0));
        }
        return {c, s};
    }
    if (z > 0.0) {
        const double root = std::sqrt(z);
        const double half = std::sin(0.5 * root);
        return {2.0 * half * half / z, (root - std::sin(root)) / (z * root)};
    }
    const double root = std::sqrt(-z);
    return {(std::cosh(root) - 1.0) / -z, (std::sinh(root) - root) / (-z * root)};
}

// An angle in [0, 2 pi).
double wrapped(double angle) {
    const double a = std::fmod(angle, kTwoPi);
    return a < 0.0 ? a + kTwoPi : a;
}

// Rz(raan) Rx(i) Rz(argp): the orbit's perifocal frame in the reference frame.
Mat3 perifocalFrame(double raan, double i, double argp) {
    const double cO = std::cos(raan), sO = std::sin(raan);
    const double ci = std::cos(i), si = std::sin(i);
    const double cw = std::cos(argp), sw = std::sin(argp);
    return Mat3{{cO * cw - sO * sw * ci, -cO * sw - sO * cw * ci, sO * si,  //
                 sO * cw + cO * sw * ci, -sO * sw + cO * cw * ci, -cO * si,  //
                 sw * si, cw * si, ci}};
}

}  // namespace

std::optional<CentralBody> builtInBody(std::string_view name) {
    if (name == "Earth") return CentralBody{"Earth", 3.986004418e14, 6371000.0};
    if (name == "Moon") return CentralBody{"Moon", 4.9048695e12, 1737400.0};
    if (name == "Mars") return CentralBody{"Mars", 4.282837e13, 3389500.0};
    return std::nullopt;
}

OrbitState stateFromElements(const OrbitElements& el, double gm) {
    const bool conic = el.e >= 0.0 && ((el.e < 1.0 && el.a > 0.0) || (el.e > 1.0 && el.a < 0.0));
    const double p = conic ? el.a * (1.0 - el.e * el.e) : std::numeric_limits<double>::quiet_NaN();
    const double cn = std::cos(el.nu), sn = std::sin(el.nu);
    // Past an open orbit's asymptotes the conic has no point at that anomaly.
    const double r = 1.0 + el.e * cn > 0.0 ? p / (1.0 + el.e * cn) : std::numeric_limits<double>::quiet_NaN();
    const double speed = std::sqrt(gm / p);
    const Mat3 frame = perifocalFrame(el.raan, el.i, el.argp);
    return {frame * Vec3{r * cn, r * sn, 0.0}, frame * Vec3{-speed * sn, speed * (el.e + cn), 0.0}};
}

OrbitElements elementsFromState(const OrbitState& s, double gm) {
    const double r = length(s.pos);
    const double v2 = dot(s.vel, s.vel);
    const Vec3 h = cross(s.pos, s.vel);
    const double hn = length(h);
    const Vec3 eVec = (1.0 / gm) * ((v2 - gm / r) * s.pos - dot(s.pos, s.vel) * s.vel);
    OrbitElements el;
    el.e = length(eVec);
    el.a = 1.0 / (2.0 / r - v2 / gm);
    el.i = hn > 0.0 ? std::acos(std::clamp(h.z / hn, -1.0, 1.0)) : 0.0;
    // The node line, or +x for an equatorial orbit.
    const Vec3 node{-h.y, h.x, 0.0};
    const bool equatorial = length(node) <= 1e-12 * hn || !(hn > 0.0);
    const Vec3 p1 = equatorial ? Vec3{1, 0, 0} : normalized(node);
    const Vec3 q1 = hn > 0.0 ? cross((1.0 / hn) * h, p1) : Vec3{0, 1, 0};
    el.raan = equatorial ? 0.0 : wrapped(std::atan2(p1.y, p1.x));
    el.argp = el.e > 1e-12 ? wrapped(std::atan2(dot(eVec, q1), dot(eVec, p1))) : 0.0;
    const double latitude = std::atan2(dot(s.pos, q1), dot(s.pos, p1));
    el.nu = wrapped(latitude - el.argp);
    return el;
}

OrbitState propagateKepler(const OrbitState& s, double dt, double gm) {
    const double r0 = length(s.pos);
    if (!(gm > 0.0) || !(r0 > 0.0) || dt == 0.0) return {s.pos + dt * s.vel, s.vel};
    const double sqrtGm = std::sqrt(gm);
    const double sigma0 = dot(s.pos, s.vel) / sqrtGm;  // r0 vr0 / sqrt(gm)
    const double alpha = 2.0 / r0 - dot(s.vel, s.vel) / gm;  // 1 / a
    // A closed orbit repeats itself: only the part of dt beyond whole periods matters.
    if (alpha > 0.0) {
        const double period = kTwoPi / (sqrtGm * alpha * std::sqrt(alpha));
        if (std::abs(dt) > period) dt = std::fmod(dt, period);
    }
    const double beta = 1.0 - alpha * r0;
    // Solve the universal Kepler equation F(chi) = 0 by Laguerre's method,
    // which converges from any start on every conic.
    double chi = sqrtGm * dt / r0;
    if (alpha < 0.0 && std::abs(dt) * sqrtGm * std::sqrt(-alpha) * -alpha > 1.0) {
        const double a = 1.0 / alpha;
        const double sign = dt > 0.0 ? 1.0 : -1.0;
        const double guess = sign * std::sqrt(-a) *
                             std::log(-2.0 * gm * alpha * dt /
                                      (dot(s.pos, s.vel) + sign * std::sqrt(-gm * a) * beta));
        if (std::isfinite(guess)) chi = guess;
    }
    Stumpff st{};
    double r = r0;
    for (int round = 0; round < 64; ++round) {
        const double z = alpha * chi * chi;
        st = stumpff(z);
        const double f = sigma0 * chi * chi * st.c + beta * chi * chi * chi * st.s + r0 * chi - sqrtGm * dt;
        r = sigma0 * chi * (1.0 - z * st.s) + beta * chi * chi * st.c + r0;
        const double f2 = sigma0 * (1.0 - z * st.c) + beta * chi * (1.0 - z * st.s);
        constexpr double n = 5.0;
        const double root = std::sqrt(std::abs((n - 1.0) * (n - 1.0) * r * r - n * (n - 1.0) * f * f2));
        const double step = n * f / (r + (r >= 0.0 ? root : -root));
        chi -= step;
        if (!(std::abs(step) > 1e-15 * std::abs(chi))) break;
    }
    const double z = alpha * chi * chi;
    st = stumpff(z);
    r = sigma0 * chi * (1.0 - z * st.s) + beta * chi * chi * st.c + r0;
    // The Lagrange coefficients, with f - 1 and g' - 1 kept apart from the
    // 1 so that a short step rounds only in the final sums.
    const double fm1 = -chi * chi / r0 * st.c;
    const double g = dt - chi * chi * chi / sqrtGm * st.s;
    const double fdot = sqrtGm / (r * r0) * (z * st.s - 1.0) * chi;
    const double gdotm1 = -chi * chi / r * st.c;
    return {s.pos + (fm1 * s.pos + g * s.vel), s.vel + (fdot * s.pos + gdotm1 * s.vel)};
}

Apsides apsidesOf(const OrbitState& s, double gm) {
    const double r = length(s.pos);
    const double v2 = dot(s.vel, s.vel);
    const Vec3 h = cross(s.pos, s.vel);
    const double e = length((1.0 / gm) * ((v2 - gm / r) * s.pos - dot(s.pos, s.vel) * s.vel));
    const double p = dot(h, h) / gm;
    const double alpha = 2.0 / r - v2 / gm;
    Apsides out;
    out.periapsis = p / (1.0 + e);
    const bool closed = alpha > 0.0 && e < 1.0;
    out.apoapsis = closed ? p / (1.0 - e) : kInfinity;
    out.period = closed ? kTwoPi / (std::sqrt(gm) * alpha * std::sqrt(alpha)) : kInfinity;
    return out;
}

}  // namespace vh
