// The summary's lines about orbits: each vessel's orbit at the end of a run
// around a central body, and each vessel's closest approach to the
// reference vessel of `run --relative-to`.
#pragma once

#include <cstddef>
#include <ostream>

#include "host/core/host.h"
#include "host/sim/orbit.h"
#include "host/sim/relative_motion.h"

namespace vh {

// A table of every live vessel's orbit: altitude, periapsis and apoapsis
// altitudes [km], eccentricity, inclination [deg] and period [min]; an open
// orbit has "-" for its apoapsis and period. `nameWidth` aligns the names.
void writeOrbitsAtEnd(std::ostream& out, const Host& host, const CentralBody& body, std::size_t nameWidth);

// A table of each vessel's closest approach to the watch's reference after
// it last left it: distance [m] and time [s] with `decimals` digits.
void writeClosestApproaches(std::ostream& out, const ApproachWatch& watch, std::size_t nameWidth,
                            int decimals);

}  // namespace vh
