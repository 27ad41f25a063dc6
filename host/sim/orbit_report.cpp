/*
 * Prints two text tables for the end of a run, one of orbits and one of closest approaches. The
 * orbit figures are computed afresh from each vessel's position and velocity, while the approaches
 * come ready from the watch. In both, the title heads the name column and widens it if need be,
 * and names pass through printable before they are padded.
 */
#include "host/sim/orbit_report.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "host/core/printable.h"
#include "host/sim/text.h"

namespace vh {

namespace {

constexpr double kKilometre = 1000.0;
constexpr double kMinute = 60.0;

// An open orbit's infinite apoapsis is still infinite after the radius is subtracted and the unit
// converted, so it ends up here as "-".
std::string finiteOrDash(double value, int decimals) {
    return std::isfinite(value) ? text::fixed(value, decimals) : "-";
}

}  // namespace

void writeOrbitsAtEnd(std::ostream& out, const Host& host, const CentralBody& body, std::size_t nameWidth) {
    const std::string title = "orbit at the end";
    nameWidth = std::max(nameWidth, title.size());
    out << "  " << text::padded(title, nameWidth)
        << "  altitude [km]  periapsis [km]  apoapsis [km]  eccentricity  inclination [deg]  period [min]\n";
    for (const VesselId id : host.vessels()) {
        const VesselRecord& r = host.record(id);
        const OrbitState state{r.body().pos, r.body().vel};
        const Apsides apsides = apsidesOf(state, body.gm);
        const OrbitElements elements = elementsFromState(state, body.gm);
        // Each width is that of its heading with the two blanks before it, such as 15 for "
        // altitude [km]"; change them together. Altitudes count from the mean radius, so a
        // periapsis 6271 km from Earth's centre prints as -100.000.
        out << "  " << text::padded(printable(r.name), nameWidth)
            << text::rightAligned(text::fixed((length(r.body().pos) - body.radius) / kKilometre, 3), 15)
            << text::rightAligned(text::fixed((apsides.periapsis - body.radius) / kKilometre, 3), 16)
            << text::rightAligned(finiteOrDash((apsides.apoapsis - body.radius) / kKilometre, 3), 15)
            << text::rightAligned(text::fixed(elements.e, 6), 14)
            << text::rightAligned(text::fixed(elements.i / kDegree, 3), 19)
            << text::rightAligned(finiteOrDash(apsides.period / kMinute, 3), 14) << "\n";
    }
}

void writeClosestApproaches(std::ostream& out, const ApproachWatch& watch, std::size_t nameWidth,
                            int decimals) {
    // No approaches means no heading either.
    if (watch.approaches().empty()) return;
    const std::string reference = printable(watch.reference());
    const std::string title = "after leaving " + reference;
    nameWidth = std::max(nameWidth, title.size());
    out << "  " << text::padded(title, nameWidth) << "  closest [m]  at [s]\n";
    for (const ApproachWatch::Approach& a : watch.approaches()) {
        out << "  " << text::padded(printable(a.vessel), nameWidth);
        if (a.seen)
            out << text::rightAligned(text::fixed(a.distance, 1), 13)
                << text::rightAligned(text::fixed(a.time, decimals), 8) << "\n";
        else
            out << "  never apart from " << reference << "\n";
    }
}

}  // namespace vh
