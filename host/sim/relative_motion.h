// Where vessels are seen from one reference vessel in orbit: its
// local-vertical-local-horizontal (LVLH) frame, and each other vessel's
// closest approach to it after it last left it.
//
// The LVLH frame of a vessel at `pos` with velocity `vel` (both relative to
// the central body's centre, in its non-rotating frame):
//   r (radial)      out from the centre through the vessel, pos / |pos|;
//   n (normal)      along the orbit's angular momentum, pos x vel;
//   t (along-track) n x r: the direction of the velocity's horizontal part.
// Its origin is the vessel. On a circular orbit t is the velocity's direction.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/core/math.h"

namespace vh {

struct LvlhFrame {
    Vec3 origin;
    Vec3 radial, alongTrack, normal;  // unit vectors

    // A position in this frame: {r, t, n} [m].
    Vec3 offsetOf(const Vec3& pos) const;
};

// The frame of a vessel at `pos` moving at `vel`; none when the position is
// the centre or the velocity has no horizontal part (the frame is undefined).
std::optional<LvlhFrame> lvlhFrame(const Vec3& pos, const Vec3& vel);

// One vessel as a traced frame shows it: its name, its parent's name (empty
// when it rides on nothing) and its position.
struct VesselAt {
    std::string_view name;
    std::string_view parent;
    Vec3 pos;
};

// The closest approach of each vessel to the reference vessel after it last
// left it, over the frames it is shown. A vessel is "with" the reference
// while the two ride in one assembly: their chains of parents end at the
// same vessel (one of them, or a third they both ride on). Each frame in
// which it is starts its watch afresh, so what counts is the time since the
// two last parted. A vessel never with it is watched from its first frame.
class ApproachWatch {
public:
    explicit ApproachWatch(std::string reference);

    struct Approach {
        std::string vessel;
        bool seen = false;      // a frame showed it apart from the reference
        double distance = 0.0;  // [m], when seen
        double time = 0.0;      // [s], when seen
    };

    // One frame at time `t`: every live vessel, in creation order.
    void observe(double t, const std::vector<VesselAt>& vessels);

    const std::string& reference() const { return referenceName; }
    // Every vessel but the reference, in the order they were first shown.
    const std::vector<Approach>& approaches() const { return all; }

private:
    // The vessel at the end of its chain of parents: its assembly's root.
    std::string_view rootOf(const VesselAt& vessel, const std::vector<VesselAt>& vessels) const;
    Approach& approachOf(std::string_view name);

    std::string referenceName;
    std::vector<Approach> all;
    std::map<std::string, std::size_t, std::less<>> index;     // into `all`, by vessel
    std::unordered_map<std::string_view, std::size_t> byName;  // the frame's vessels; reused
};

}  // namespace vh
