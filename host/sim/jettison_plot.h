// The jettison picture from a run's trace: where each released vessel goes
// (its path relative to the vessel that released it, seen along the z axis
// and from the side), its distance from that vessel, and its countdown tank
// and flare level against the time since its release.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/core/math.h"
#include "host/core/state.h"

namespace vh {

struct TraceRow {
    double t = 0.0;
    std::string vessel;
    std::string parent;
    Vec3 pos{0, 0, 0};
    double mass = 0.0;
    std::vector<double> tanks;
    std::vector<double> levels;
    std::optional<double> alt;  // with a central body [m]
    std::optional<Vec3> lvlh;   // with --relative-to, where the reference had a frame: {r, t, n} [m]
};

struct TraceRead {
    bool hasAltitude = false;  // the trace has the alt column
    bool hasLvlh = false;      // the trace has the LVLH columns (run --relative-to)
    std::vector<TraceRow> rows;
    std::vector<Diagnostic> diagnostics;
};
// Reads a trace written by `vessel-host run --trace`, with or without the
// columns of a central body and of --relative-to.
TraceRead readTrace(const std::string& path);
TraceRead parseTrace(const std::string& text, const std::string& file);

struct JettisonSample {
    double sinceRelease = 0.0;  // [s]
    double tankMass = 0.0;      // [kg]
    double level = 0.0;         // 0 to 1
    double distance = -1.0;     // [m] from the releasing vessel; -1 when it is not traced
    Vec3 offset{0, 0, 0};       // [m] from the releasing vessel, global axes, when it is traced
};

struct JettisonSeries {
    std::string vessel;
    std::string releasedFrom;
    double released = 0.0;  // the last traced time it still rode on its parent
    std::vector<JettisonSample> samples;
};

// Every vessel that rides on a parent in the trace and later on nothing, in
// the order of their release; `tank` and `thruster` pick the countdown tank
// and the flare thruster.
std::vector<JettisonSeries> jettisonSeries(const std::vector<TraceRow>& rows, std::uint32_t tank,
                                           std::uint32_t thruster);

// A gnuplot script drawing the series into a PNG at `output`.
std::string jettisonPlotScript(const std::vector<JettisonSeries>& series, const std::string& output);

// Whether text can go into a gnuplot string and a picture's labels: valid
// UTF-8 without control characters (it is printable as it stands).
bool plottableText(const std::string& text);

// Text as a gnuplot string: in single quotes, a quote doubled.
std::string gnuplotString(const std::string& text);

}  // namespace vh
