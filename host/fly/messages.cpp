#include "host/fly/messages.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "host/core/journal.h"
#include "host/sim/flight_controls.h"

namespace vh::fly {

namespace {

using nlohmann::json;

// Values go out rounded to what a viewer can show: a frame is sent many
// times a second, and full doubles would triple its size.
// A division by the scale gives the double nearest to k / scale, which
// prints as its few digits.
double rounded(double value, double scale) {
    if (!std::isfinite(value)) return 0.0;
    return std::round(value * scale) / scale;
}
constexpr double kMetre = 1e3;  // positions, velocities, lengths, masses: to the millimetre (gram)
constexpr double kUnit = 1e6;   // directions, quaternions, time
constexpr double kLevel = 1e3;  // thruster levels

json vec(const Vec3& v, double unit) { return json::array({rounded(v.x, unit), rounded(v.y, unit), rounded(v.z, unit)}); }
json vec(const double* v, int n, double unit) {
    json out = json::array();
    for (int i = 0; i < n; ++i) out.push_back(rounded(v[i], unit));
    return out;
}

json attachmentsOf(const VesselRecord& v) {
    json out = json::array();
    for (const AttachmentPoint& a : v.attachments)
        out.push_back({{"pos", vec(a.pos, kMetre)}, {"dir", vec(a.dir, kUnit)}, {"toParent", a.toParent}, {"id", a.id}});
    return out;
}

json exhaustsOf(const Host& host, const VesselRecord& v) {
    json out = json::array();
    const auto& textures = host.textureRegistry();
    for (const Exhaust& e : v.exhausts) {
        json texture = e.texture < textures.size() ? json(textures[e.texture]) : json(nullptr);
        out.push_back({{"thruster", e.thruster}, {"pos", vec(e.pos, kMetre)}, {"dir", vec(e.dir, kUnit)},
                       {"length", rounded(e.length, kMetre)}, {"width", rounded(e.width, kMetre)},
                       {"texture", std::move(texture)}});
    }
    return out;
}

json groupsOf(const VesselRecord& v) {
    json out = json::array();
    for (const ThrusterGroup& g : v.groups) {
        const char* name = groupTypeName(g.type);
        out.push_back({{"type", name != nullptr ? name : "?"}, {"thrusters", g.thrusters}});
    }
    return out;
}

json definitionOf(const Host& host, const VesselRecord& v) {
    json tanks = json::array();
    for (const Tank& t : v.tanks) tanks.push_back({{"capacity", rounded(t.capacity, kMetre)}});
    json thrusters = json::array();
    for (const Thruster& t : v.thrusters) thrusters.push_back({{"pos", vec(t.pos, kMetre)}, {"dir", vec(t.dir, kUnit)}});
    return {{"id", viewerId(v)},
            {"name", v.name},
            {"className", v.className},
            {"size", rounded(v.hull.size, kMetre)},
            {"attachments", attachmentsOf(v)},
            {"exhausts", exhaustsOf(host, v)},
            {"tanks", std::move(tanks)},
            {"thrusters", v.thrusters.size()},
            {"thrusterDefs", std::move(thrusters)},
            {"groups", groupsOf(v)}};
}

json vesselState(const FrameSnapshot& f, const VesselSnapshot& v) {
    json levels = json::array();
    for (std::uint32_t i = 0; i < v.levelCount; ++i) levels.push_back(rounded(f.levels[v.firstLevel + i], kLevel));
    json tanks = json::array();
    for (std::uint32_t i = 0; i < v.tankCount; ++i) tanks.push_back(rounded(f.tanks[v.firstTank + i], kMetre));
    return {{"id", v.id},
            {"pos", vec(v.pos, 3, kMetre)},
            {"rot", vec(v.rot, 4, kUnit)},
            {"vel", vec(v.vel, 3, kMetre)},
            {"parent", v.hasParent ? json(v.parent) : json(nullptr)},
            {"levels", std::move(levels)},
            {"tanks", std::move(tanks)},
            {"attitudeMode", v.attitudeMode},
            {"mainThrottle", rounded(v.mainThrottle, kLevel)}};
}

}  // namespace

std::string helloMessage(double frameLength, bool live) {
    json keymap = json::array();
    for (const FlightKey& k : flightKeyMap()) keymap.push_back({{"keys", k.keys}, {"action", k.action}});
    return json{{"type", "hello"}, {"protocol", kProtocol}, {"frameLength", frameLength}, {"live", live},
                {"keymap", std::move(keymap)}}
        .dump();
}

std::string sceneMessage(const Host& host) {
    json vessels = json::array();
    for (const VesselId id : host.vessels()) vessels.push_back(definitionOf(host, *host.find(id)));
    return json{{"type", "scene"}, {"vessels", std::move(vessels)}}.dump();
}

std::string removedMessage(std::uint64_t id) { return json{{"type", "removed"}, {"id", id}}.dump(); }

std::string logMessage(std::span<const std::string> lines) {
    return json{{"type", "log"}, {"lines", std::vector<std::string>(lines.begin(), lines.end())}}.dump();
}

std::string droppedMessage(std::uint64_t count) { return json{{"type", "dropped"}, {"count", count}}.dump(); }

void quaternionOf(const Mat3& r, double q[4]) {
    const double trace = r(0, 0) + r(1, 1) + r(2, 2);
    double w, x, y, z;
    if (trace > 0.0) {
        const double s = 2.0 * std::sqrt(trace + 1.0);
        w = 0.25 * s, x = (r(2, 1) - r(1, 2)) / s, y = (r(0, 2) - r(2, 0)) / s, z = (r(1, 0) - r(0, 1)) / s;
    } else if (r(0, 0) > r(1, 1) && r(0, 0) > r(2, 2)) {
        const double s = 2.0 * std::sqrt(1.0 + r(0, 0) - r(1, 1) - r(2, 2));
        w = (r(2, 1) - r(1, 2)) / s, x = 0.25 * s, y = (r(0, 1) + r(1, 0)) / s, z = (r(0, 2) + r(2, 0)) / s;
    } else if (r(1, 1) > r(2, 2)) {
        const double s = 2.0 * std::sqrt(1.0 + r(1, 1) - r(0, 0) - r(2, 2));
        w = (r(0, 2) - r(2, 0)) / s, x = (r(0, 1) + r(1, 0)) / s, y = 0.25 * s, z = (r(1, 2) + r(2, 1)) / s;
    } else {
        const double s = 2.0 * std::sqrt(1.0 + r(2, 2) - r(0, 0) - r(1, 1));
        w = (r(1, 0) - r(0, 1)) / s, x = (r(0, 2) + r(2, 0)) / s, y = (r(1, 2) + r(2, 1)) / s, z = 0.25 * s;
    }
    const double n = std::sqrt(w * w + x * x + y * y + z * z);
    const double sign = w < 0.0 ? -1.0 : 1.0;  // one of the two equal quaternions, always the same
    q[0] = sign * w / n, q[1] = sign * x / n, q[2] = sign * y / n, q[3] = sign * z / n;
}

void takeFrame(const Host& host, FrameSnapshot& out) {
    out.vessels.clear();
    out.levels.clear();
    out.tanks.clear();
    for (const VesselId id : host.vessels()) {
        const VesselRecord& r = *host.find(id);
        VesselSnapshot& v = out.vessels.emplace_back();
        v.id = viewerId(r);
        const VesselRecord* parent = host.find(r.parent());
        v.hasParent = parent != nullptr;
        v.parent = parent != nullptr ? viewerId(*parent) : 0;
        v.attitudeMode = r.attitudeMode;
        v.pos[0] = r.body.pos.x, v.pos[1] = r.body.pos.y, v.pos[2] = r.body.pos.z;
        v.vel[0] = r.body.vel.x, v.vel[1] = r.body.vel.y, v.vel[2] = r.body.vel.z;
        quaternionOf(r.body.rot, v.rot);
        v.mainThrottle = groupLevel(r, THGROUP_MAIN);
        v.firstLevel = static_cast<std::uint32_t>(out.levels.size());
        v.levelCount = static_cast<std::uint32_t>(r.levels.size());
        out.levels.insert(out.levels.end(), r.levels.begin(), r.levels.end());
        v.firstTank = static_cast<std::uint32_t>(out.tanks.size());
        v.tankCount = static_cast<std::uint32_t>(r.tanks.size());
        for (const Tank& t : r.tanks) out.tanks.push_back(t.mass);
    }
}

std::string frameMessage(const FrameSnapshot& f) {
    json vessels = json::array();
    for (const VesselSnapshot& v : f.vessels) vessels.push_back(vesselState(f, v));
    return json{{"type", "frame"},
                {"t", rounded(f.t, kUnit)},
                {"frame", f.frame},
                {"warp", f.warp},
                {"paused", f.paused},
                {"rtf", std::round(f.rtf * 100.0) / 100.0},
                {"focus", f.focus ? json(*f.focus) : json(nullptr)},
                {"vessels", std::move(vessels)}}
        .dump();
}

}  // namespace vh::fly

namespace vh::fly {

bool Roster::update(const Host& host, std::vector<std::uint64_t>& removed) {
    removed.clear();
    now.clear();
    for (const VesselId id : host.vessels()) now.push_back(viewerId(*host.find(id)));
    bool appeared = false;
    std::size_t k = 0;
    for (const std::uint64_t id : now) {
        while (k < known.size() && known[k] < id) removed.push_back(known[k++]);
        if (k < known.size() && known[k] == id)
            ++k;
        else
            appeared = true;
    }
    while (k < known.size()) removed.push_back(known[k++]);
    known.swap(now);
    return appeared;
}

}  // namespace vh::fly
