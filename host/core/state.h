// Scenario state as the host's default handling sees it: the lines of one
// vessel's block going in, the lines of its saved block coming out, and the
// diagnostics of the default parser.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/core/records.h"

namespace vh {

struct Diagnostic {
    std::string file;
    int line = 0;  // 0 when the text did not come from a file
    std::string message;
    // FILE:LINE: message (FILE: message without a line), safe to print: the
    // message may quote a line of the file (see printable()).
    std::string text() const;
};

// One vessel's block of a scenario file: its state lines, without the
// NAME:CLASS line and the END line.
struct ScenarioBlock {
    std::string file;               // for diagnostics; may be empty
    std::vector<std::string> lines;
    std::vector<int> lineNumbers;   // the file line of each entry; may be empty
};

// Keys the host's default parser knows. A line with any other first word is
// kept and written back unchanged after the known keys.
//   POS x y z            position [m], global frame
//   VEL x y z            velocity [m/s], global frame
//   AROT a b c           attitude, degrees (rotation about x, then y, then z)
//   VROT a b c           angular velocity, degrees/s, vessel frame
//   ATTACHED i:j,PARENT  child-side point i rides on PARENT's parent-side point j
//   PRPLEVEL i:f ...     tank i holds fraction f of its capacity
//   THLEVEL i:l ...      thruster i at level l
//   ATTMODE n            attitude-thruster mode 0, 1 or 2

// The largest magnitude of each component of POS, VEL and VROT the parser
// accepts. Beyond them a vessel's motion overflows the physics (masses times
// positions, spins times inertia) or is lost to rounding; AROT takes any
// finite angle.
inline constexpr double kMaxPosition = 1e18;            // m, about a hundred light years
inline constexpr double kMaxVelocity = 299792458.0;     // m/s, the speed of light
inline constexpr double kMaxAngularVelocity = 3600.0;   // degrees/s, ten turns a second
inline constexpr const char* kMaxPositionText = "1e18 m";
inline constexpr const char* kMaxVelocityText = "299792458 m/s";
inline constexpr const char* kMaxAngularVelocityText = "3600 degrees/s";

// The first part of a body's motion that a state line could not give again,
// a component beyond its limit above or not a number at all: its name
// ("position", "velocity", "angular velocity") and limit, or none.
struct MotionBeyond {
    const char* part;
    const char* limitText;
};
std::optional<MotionBeyond> motionBeyondLimits(const Body& body);

}  // namespace vh
