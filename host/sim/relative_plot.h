// The picture of a trace made with `run --relative-to`: each vessel's path
// in the reference vessel's LVLH frame (radial against along-track, to
// scale) over the whole run, and its distance from the reference against
// time, each closest approach after leaving the reference marked.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/core/math.h"
#include "host/sim/jettison_plot.h"

namespace vh {

struct RelativeSample {
    double t = 0.0;
    Vec3 lvlh{0, 0, 0};  // {r, t, n} [m]
};

struct RelativePath {
    std::string vessel;
    std::vector<RelativeSample> samples;    // every traced frame with the reference's frame
    std::optional<RelativeSample> closest;  // its closest approach after it last left the reference
};

struct RelativePicture {
    std::string reference;            // the vessel at the origin of every row's LVLH offset
    std::vector<RelativePath> paths;  // every other vessel, in the order of the trace
};

// The picture's data from a trace with the LVLH columns; none when no vessel
// sits at the origin of every offset (no reference can be told).
std::optional<RelativePicture> relativePicture(const std::vector<TraceRow>& rows);

// A gnuplot script drawing the picture into a PNG at `output`.
std::string relativePlotScript(const RelativePicture& picture, const std::string& output);

}  // namespace vh
