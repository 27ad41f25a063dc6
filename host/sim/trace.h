// The trace of a run: CSV, one row per live vessel per traced frame.
//
//   t,vessel,parent,x,y,z,vx,vy,vz,mass,tanks,levels
//
// t is the simulation time of the state (after the frame), parent is empty
// for a vessel that rides on nothing, tanks holds each tank's mass [kg] and
// levels each thruster's level, ';'-separated in creation order. Numbers are
// written in their shortest exact form. Names are written as UTF-8 without
// control characters: a control character becomes \xNN and each invalid
// UTF-8 sequence U+FFFD, as in the JSON outputs.
//
// Two groups of columns follow only when asked for, so that a run in free
// space without --relative-to writes the trace it always wrote:
//   alt                     with a central body: the distance from its centre
//                           less its radius [m];
//   lvlh_r,lvlh_t,lvlh_n    relative to a reference vessel: the position in
//                           its LVLH frame (relative_motion.h) [m]; empty in
//                           a frame without the reference or without a frame.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "host/core/host.h"
#include "host/sim/orbit.h"
#include "host/sim/relative_motion.h"

namespace vh {

inline constexpr const char* kTraceHeader = "t,vessel,parent,x,y,z,vx,vy,vz,mass,tanks,levels";

inline constexpr const char* kAltitudeColumn = "alt";
inline constexpr const char* kLvlhColumns = "lvlh_r,lvlh_t,lvlh_n";

// The columns a trace holds beyond the ones it always holds.
struct TraceColumns {
    std::optional<CentralBody> body;  // adds alt
    std::string relativeTo;           // a vessel's name: adds the LVLH columns; empty for none
};

// The frames a thinned trace shows: every `every`-th, starting with frame 0,
// and any frame forced (the last), each once.
class TracedFrames {
public:
    explicit TracedFrames(std::uint64_t every) : interval(every == 0 ? 1 : every) {}
    // Whether frame `frame` is shown; true once per frame.
    bool take(std::uint64_t frame, bool force);

private:
    std::uint64_t interval;
    std::uint64_t lastTaken = UINT64_MAX;
};

class TraceWriter {
public:
    // Writes to `out` (not owned) every `every`-th frame, starting with frame 0.
    TraceWriter(std::ostream& out, std::uint64_t every, TraceColumns columns = {});

    void header();
    // The state after `frame` frames, at time `t`; written when frame is a
    // multiple of `every` or `force` is set.
    void frame(const Host& host, double t, std::uint64_t frame, bool force = false);
    bool failed() const { return !out; }

private:
    void number(double value);
    void field(const std::string& value);
    void extraColumns(const VesselRecord& r, const std::optional<LvlhFrame>& reference);
    std::optional<LvlhFrame> referenceFrame(const Host& host) const;

    std::ostream& out;
    TracedFrames frames;
    TraceColumns columns;
    std::string row;    // reused; grows to the longest row once
    std::string shown;  // one name as the row holds it; reused likewise
};

}  // namespace vh
