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
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "host/core/host.h"

namespace vh {

inline constexpr const char* kTraceHeader = "t,vessel,parent,x,y,z,vx,vy,vz,mass,tanks,levels";

class TraceWriter {
public:
    // Writes to `out` (not owned) every `every`-th frame, starting with frame 0.
    TraceWriter(std::ostream& out, std::uint64_t every);

    void header();
    // The state after `frame` frames, at time `t`; written when frame is a
    // multiple of `every` or `force` is set.
    void frame(const Host& host, double t, std::uint64_t frame, bool force = false);
    bool failed() const { return !out; }

private:
    void number(double value);
    void field(const std::string& value);

    std::ostream& out;
    std::uint64_t interval;
    std::uint64_t lastWritten = UINT64_MAX;
    std::string row;    // reused; grows to the longest row once
    std::string shown;  // one name as the row holds it; reused likewise
};

}  // namespace vh
