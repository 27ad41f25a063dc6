/*
 * Projects positions onto a reference vessel's orbital axes and tracks how near other vessels come
 * to it. lvlhFrame builds the axes that offsetOf projects on. ApproachWatch::observe takes one
 * frame at a time: it maps names to vessels, compares the assembly roots found by rootOf, and
 * updates the records that approachOf finds or adds. Records last between frames; byName views the
 * caller's names and is rebuilt in each call.
 */
#include "host/sim/relative_motion.h"

#include <utility>

namespace vh {

Vec3 LvlhFrame::offsetOf(const Vec3& pos) const {
    const Vec3 d = pos - origin;
    return {dot(d, radial), dot(d, alongTrack), dot(d, normal)};
}

std::optional<LvlhFrame> lvlhFrame(const Vec3& pos, const Vec3& vel) {
    const Vec3 momentum = cross(pos, vel);
    if (length(pos) == 0.0 || length(momentum) == 0.0) return std::nullopt;
    LvlhFrame frame;
    frame.origin = pos;
    frame.radial = normalized(pos);
    frame.normal = normalized(momentum);
    // Two perpendicular unit vectors give a unit vector, so this needs no normalizing.
    frame.alongTrack = cross(frame.normal, frame.radial);
    return frame;
}

ApproachWatch::ApproachWatch(std::string reference) : referenceName(std::move(reference)) {}

std::string_view ApproachWatch::rootOf(const VesselAt& vessel, const std::vector<VesselAt>& vessels) const {
    std::string_view root = vessel.name;
    std::string_view parent = vessel.parent;
    // A chain is never longer than the vessels there are; the bound keeps a
    // malformed trace (a loop of parents) from holding the watch.
    for (std::size_t step = 0; !parent.empty() && step < vessels.size(); ++step) {
        root = parent;
        const auto next = byName.find(parent);
        // A parent outside the frame still counts as the root, by name alone.
        if (next == byName.end()) break;
        parent = vessels[next->second].parent;
    }
    return root;
}

ApproachWatch::Approach& ApproachWatch::approachOf(std::string_view name) {
    if (const auto found = index.find(name); found != index.end()) return all[found->second];
    index.emplace(std::string(name), all.size());
    all.push_back(Approach{std::string(name)});
    return all.back();
}

void ApproachWatch::observe(double t, const std::vector<VesselAt>& vessels) {
    byName.clear();
    for (std::size_t i = 0; i < vessels.size(); ++i) byName.emplace(vessels[i].name, i);
    const auto found = byName.find(referenceName);
    if (found == byName.end()) return;
    const VesselAt* reference = &vessels[found->second];
    const std::string_view referenceRoot = rootOf(*reference, vessels);
    for (const VesselAt& v : vessels) {
        if (&v == reference) continue;
        Approach& a = approachOf(v.name);
        if (rootOf(v, vessels) == referenceRoot) {
            // Riding together discards the minimum: distances 30, 20, joined, 50 end with 50, not
            // 20.
            a.seen = false;
            continue;
        }
        const double distance = length(v.pos - reference->pos);
        if (!a.seen || distance < a.distance) {
            a.seen = true;
            a.distance = distance;
            a.time = t;
        }
    }
}

}  // namespace vh
