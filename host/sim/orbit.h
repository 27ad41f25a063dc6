// Two-body motion about a central body: the body's constants, conversions
// between orbital elements and a state, the exact propagation of a state
// along its conic, and an orbit's apsides.
//
// Every state is relative to the body's centre in its non-rotating frame,
// with the host's axes: the reference plane is x-y, the node line is
// measured from +x, the orbit normal of a zero inclination is +z. Angles are
// radians here; the scenario format writes them in degrees.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/core/math.h"

namespace vh {

struct CentralBody {
    std::string name;
    double gm = 0.0;      // gravitational parameter [m^3/s^2]
    double radius = 0.0;  // mean radius [m]
};

// Earth, Moon or Mars by name (as the scenario format spells them), or nothing.
std::optional<CentralBody> builtInBody(std::string_view name);

// a: semi-major axis [m], negative for a hyperbola; e: eccentricity; i, raan,
// argp, nu: inclination, right ascension of the ascending node, argument of
// periapsis, true anomaly [rad].
struct OrbitElements {
    double a = 0.0, e = 0.0, i = 0.0, raan = 0.0, argp = 0.0, nu = 0.0;
};

struct OrbitState {
    Vec3 pos{0, 0, 0};
    Vec3 vel{0, 0, 0};
};

// The state at the elements' true anomaly. A parabola (e = 1) takes a as
// its periapsis distance. Elements outside every conic give a non-finite state.
OrbitState stateFromElements(const OrbitElements& elements, double gm);

// The elements of a state; a circular or equatorial orbit puts the
// undefined angles at 0 (raan for i = 0, argp for e = 0), so that
// stateFromElements gives the state back.
OrbitElements elementsFromState(const OrbitState& state, double gm);

// The state dt seconds later (dt may be negative) on the two-body conic,
// by universal variables: any conic, exact to rounding. A state at the
// centre or with gm <= 0 drifts in a straight line.
OrbitState propagateKepler(const OrbitState& state, double dt, double gm);

struct Apsides {
    double periapsis = 0.0;  // distance from the centre [m]
    double apoapsis = 0.0;   // infinite for an open orbit
    double period = 0.0;     // [s], infinite for an open orbit
};
Apsides apsidesOf(const OrbitState& state, double gm);

}  // namespace vh
