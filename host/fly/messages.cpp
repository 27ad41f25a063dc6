/*
 * Turns the host's vessels into JSON text for the viewer and into frame snapshots. The writers
 * build on one another: rounded() feeds numbers(), numbers() feeds vec(), and list() sets the
 * brackets and commas. A definition carries what is sent once for a vessel, a state what is sent
 * with each frame. takeFrame() copies the vessels into a FrameSnapshot, where each one points by
 * offset into shared level and tank lists, and writeFrameMessage() works from that copy without
 * touching the host. Roster::update() compares the host's ids with those of its last call to tell
 * arrivals from departures.
 */
#include "host/fly/messages.h"

#include <cmath>

#include "host/core/journal.h"
#include "host/fly/frame_binary.h"
#include "host/sim/flight_controls.h"

namespace vh::fly {

// Every object's keys are written in sorted order: the order the messages
// have always had, which recordings and pages already hold.
namespace {

// Values go out rounded to what a viewer can show: a frame is sent many
// times a second, and full doubles would triple its size.
// A division by the scale gives the double nearest to k / scale, which
// prints as its few digits.
double rounded(double value, double scale) {
    // JSON has no form for NaN or infinity, so such a value goes out as 0 and the message still
    // parses.
    if (!std::isfinite(value)) return 0.0;
    // With a scale of 1e3, 1.23456 becomes 1234.56, rounds to 1235 and goes out as 1.235.
    return std::round(value * scale) / scale;
}
constexpr double kMetre = 1e3;  // positions, velocities, lengths, masses: to the millimetre (gram)
constexpr double kUnit = 1e6;   // directions, quaternions, time
constexpr double kLevel = 1e3;  // thruster levels

// [item, item, ...], each item written by `writeItem`.
template <class Items, class WriteItem>
void list(JsonText& out, const Items& items, WriteItem writeItem) {
    out.raw('[');
    bool first = true;
    for (const auto& item : items) {
        // The comma goes before an item rather than after it, so an empty list gives [] and none
        // trails at the end.
        if (!first) out.raw(',');
        first = false;
        writeItem(item);
    }
    out.raw(']');
}

// `unit` is the number of steps in one, not the size of a step: kMetre, 1e3, keeps three decimals.
void numbers(JsonText& out, std::span<const double> values, double unit) {
    list(out, values, [&](double v) { out.number(rounded(v, unit)); });
}
void vec(JsonText& out, const Vec3& v, double unit) {
    const double xyz[3] = {v.x, v.y, v.z};
    numbers(out, xyz, unit);
}

void writeAttachments(JsonText& out, const VesselRecord& v) {
    list(out, v.attachments, [&](const AttachmentPoint& a) {
        out.raw("{\"dir\":");
        vec(out, a.dir, kUnit);
        out.raw(",\"id\":").string(a.id).raw(",\"pos\":");
        vec(out, a.pos, kMetre);
        out.raw(",\"toParent\":").boolean(a.toParent).raw('}');
    });
}

void writeExhausts(JsonText& out, const Host& host, const VesselRecord& v) {
    const auto& textures = host.textureRegistry();
    list(out, v.exhausts, [&](const Exhaust& e) {
        out.raw("{\"dir\":");
        vec(out, e.dir, kUnit);
        out.raw(",\"length\":").number(rounded(e.length, kMetre)).raw(",\"pos\":");
        vec(out, e.pos, kMetre);
        // An index past the end of the registry goes out as null, so the key is there either way.
        out.raw(",\"texture\":");
        if (e.texture < textures.size())
            out.string(textures[e.texture]);
        else
            out.null();
        out.raw(",\"thruster\":").integer(e.thruster).raw(",\"width\":").number(rounded(e.width, kMetre)).raw('}');
    });
}

void writeGroups(JsonText& out, const VesselRecord& v) {
    list(out, v.groups, [&](const ThrusterGroup& g) {
        // A type without a name gives null here, and the page gets "?" instead.
        const char* name = groupTypeName(g.type);
        out.raw("{\"thrusters\":");
        list(out, g.thrusters, [&](std::uint32_t t) { out.integer(t); });
        out.raw(",\"type\":").string(name != nullptr ? name : "?").raw('}');
    });
}

// Each key as the table spells it, with the key codes a page sends for it.
void writeKeys(JsonText& out, std::span<const ModuleKey> keys) {
    list(out, keys, [&](const ModuleKey& k) {
        out.raw("{\"code\":").integer(k.combination.key).raw(",\"does\":").string(k.does);
        out.raw(",\"key\":").string(k.key).raw(",\"mods\":");
        list(out, k.combination.held, [&](DWORD held) { out.integer(held); });
        out.raw('}');
    });
}

void writeDefinition(JsonText& out, const Host& host, KeyTables& keys, const VesselRecord& v) {
    out.raw("{\"attachments\":");
    writeAttachments(out, v);
    out.raw(",\"className\":").string(v.className).raw(",\"exhausts\":");
    writeExhausts(out, host, v);
    out.raw(",\"groups\":");
    writeGroups(out, v);
    out.raw(",\"id\":").integer(viewerId(v));
    out.raw(",\"keys\":");
    writeKeys(out, keys.of(v.module));
    out.raw(",\"name\":").string(v.name);
    out.raw(",\"size\":").number(rounded(v.hull.size, kMetre));
    out.raw(",\"tanks\":");
    // Capacities follow the order of v.tanks, as the masses do in takeFrame(), so a page can pair
    // the two lists by index.
    list(out, v.tanks, [&](const Tank& t) { out.raw("{\"capacity\":").number(rounded(t.capacity, kMetre)).raw('}'); });
    out.raw(",\"thrusterDefs\":");
    list(out, v.thrusters, [&](const Thruster& t) {
        out.raw("{\"dir\":");
        vec(out, t.dir, kUnit);
        out.raw(",\"pos\":");
        vec(out, t.pos, kMetre);
        out.raw('}');
    });
    out.raw(",\"thrusters\":").integer(v.thrusters.size()).raw('}');
}

void writeVesselState(JsonText& out, const FrameSnapshot& f, const VesselSnapshot& v) {
    // The snapshot holds the levels of all vessels end to end: a first of 4 with a count of 3
    // views elements 4, 5 and 6. The spans own nothing and hold only while the snapshot's lists
    // stay unchanged.
    const std::span<const double> levels(f.levels.data() + v.firstLevel, v.levelCount);
    const std::span<const double> tanks(f.tanks.data() + v.firstTank, v.tankCount);
    out.raw("{\"attitudeMode\":").integer(v.attitudeMode);
    out.raw(",\"id\":").integer(v.id);
    out.raw(",\"levels\":");
    numbers(out, levels, kLevel);
    out.raw(",\"mainThrottle\":").number(rounded(v.mainThrottle, kLevel));
    // The flag decides, not the number: takeFrame() also stores a 0 in `parent` when there is
    // none.
    out.raw(",\"parent\":");
    if (v.hasParent)
        out.integer(v.parent);
    else
        out.null();
    out.raw(",\"pos\":");
    numbers(out, v.pos, kMetre);
    out.raw(",\"rot\":");
    numbers(out, v.rot, kUnit);
    out.raw(",\"tanks\":");
    numbers(out, tanks, kMetre);
    out.raw(",\"vel\":");
    numbers(out, v.vel, kMetre);
    out.raw('}');
}

}  // namespace

std::string helloMessage(double frameLength, bool live, const std::optional<CentralBody>& body) {
    JsonText out;
    out.raw('{');
    // "body" sorts before "frameFormat", which always follows, so this block can end in a comma of
    // its own.
    if (body) {
        out.raw("\"body\":{\"gm\":").number(body->gm).raw(",\"name\":").string(body->name);
        out.raw(",\"radius\":").number(body->radius).raw("},");
    }
    out.raw("\"frameFormat\":").integer(kFrameFormat).raw(",\"frameLength\":").number(frameLength).raw(",\"keymap\":");
    list(out, flightKeyMap(), [&](const FlightKey& k) {
        out.raw("{\"action\":").string(k.action).raw(",\"keys\":").string(k.keys).raw('}');
    });
    out.raw(",\"live\":").boolean(live).raw(",\"protocol\":").integer(kProtocol).raw(",\"type\":\"hello\"}");
    return out.take();
}

std::string sceneMessage(const Host& host, KeyTables& keys) {
    JsonText out;
    // The callback leaves the text alone, so the whole scene gathers in `out`.
    writeSceneMessage(host, keys, out, [](JsonText&) {});
    return out.take();
}

// Appends to `out` without clearing it first, so the caller hands it over empty.
void writeSceneMessage(const Host& host, KeyTables& keys, JsonText& out, const std::function<void(JsonText&)>& piece) {
    out.raw("{\"type\":\"scene\",\"vessels\":");
    list(out, host.vessels(), [&](VesselId id) {
        writeDefinition(out, host, keys, *host.find(id));
        // The comma before the next vessel is written after this call, so a piece taken here ends
        // with a closing brace and the next one opens with the comma. The pieces parse only once
        // they are joined in order.
        piece(out);
    });
    out.raw('}');
    piece(out);
}

VesselDefinition vesselDefinition(const Host& host, KeyTables& keys, const VesselRecord& vessel) {
    JsonText out;
    // The same writer serves the whole scene, so a vessel reads the same whether it is sent alone
    // or with the fleet.
    writeDefinition(out, host, keys, vessel);
    return {viewerId(vessel), out.take()};
}

std::string sceneMessage(std::span<const VesselDefinition> vessels, bool added) {
    // 48 covers the fixed text: the longer opening has 40 characters and the ending 2. Each vessel
    // adds its JSON and at most one comma, so the string never has to grow while it is filled.
    std::size_t bytes = 48;
    for (const VesselDefinition& v : vessels) bytes += v.json.size() + 1;
    std::string out;
    out.reserve(bytes);
    out += added ? "{\"added\":true,\"type\":\"scene\",\"vessels\":[" : "{\"type\":\"scene\",\"vessels\":[";
    for (std::size_t i = 0; i < vessels.size(); ++i) {
        if (i > 0) out += ',';
        // The JSON goes in as it stands, so it must already be one complete object.
        out += vessels[i].json;
    }
    out += "]}";
    return out;
}

std::string removedMessage(std::uint64_t id) {
    JsonText out;
    out.raw("{\"id\":").integer(id).raw(",\"type\":\"removed\"}");
    return out.take();
}

std::string logMessage(std::span<const std::string> lines) {
    JsonText out;
    out.raw("{\"lines\":");
    list(out, lines, [&](const std::string& line) { out.string(line); });
    out.raw(",\"type\":\"log\"}");
    return out.take();
}

std::string droppedMessage(std::uint64_t count) {
    JsonText out;
    out.raw("{\"count\":").integer(count).raw(",\"type\":\"dropped\"}");
    return out.take();
}

// In each branch s is four times one component, which the others are then divided by. The branches
// choose a component well away from zero, since a tiny divisor would magnify rounding errors. A
// half turn about x has the diagonal (1, -1, -1) and so a trace of -1: the second branch gives s =
// 4, x = 1 and w = 0.
void quaternionOf(const Mat3& r, double q[4]) {
    const double trace = r(0, 0) + r(1, 1) + r(2, 2);
    double w, x, y, z;
    if (trace > 0.0) {
        // No rotation at all has a trace of 3, so s = 4, w = 1 and the rest are 0.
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
    // A matrix that has drifted a little from a pure rotation gives a length other than 1;
    // dividing by n restores it.
    const double n = std::sqrt(w * w + x * x + y * y + z * z);
    const double sign = w < 0.0 ? -1.0 : 1.0;  // one of the two equal quaternions, always the same
    q[0] = sign * w / n, q[1] = sign * x / n, q[2] = sign * y / n, q[3] = sign * z / n;
}

void takeFrame(const Host& host, FrameSnapshot& out) {
    // The three lists are emptied together, because the offsets stored below count from the start
    // of this frame's levels and tanks.
    out.vessels.clear();
    out.levels.clear();
    out.tanks.clear();
    for (const VesselId id : host.vessels()) {
        const VesselRecord& r = *host.find(id);
        // The reference holds until the next emplace_back; within one turn only the level and tank
        // lists grow.
        VesselSnapshot& v = out.vessels.emplace_back();
        v.id = viewerId(r);
        // A parent the host does not find counts as no parent.
        const VesselRecord* parent = host.find(r.parent());
        v.hasParent = parent != nullptr;
        v.parent = parent != nullptr ? viewerId(*parent) : 0;
        v.attitudeMode = r.attitudeMode;
        v.pos[0] = r.body().pos.x, v.pos[1] = r.body().pos.y, v.pos[2] = r.body().pos.z;
        v.vel[0] = r.body().vel.x, v.vel[1] = r.body().vel.y, v.vel[2] = r.body().vel.z;
        quaternionOf(r.body().rot, v.rot);
        v.mainThrottle = groupLevel(r, THGROUP_MAIN);
        // The offset is read before the levels are appended: after a first vessel with 3 levels,
        // the second one starts at 3. Tanks work the same way.
        v.firstLevel = static_cast<std::uint32_t>(out.levels.size());
        v.levelCount = static_cast<std::uint32_t>(r.levels.size());
        out.levels.insert(out.levels.end(), r.levels.begin(), r.levels.end());
        v.firstTank = static_cast<std::uint32_t>(out.tanks.size());
        v.tankCount = static_cast<std::uint32_t>(r.tanks.size());
        for (const Tank& t : r.tanks) out.tanks.push_back(t.mass);
    }
}

void writeFrameMessage(const FrameSnapshot& f, JsonText& out) {
    out.clear();
    out.raw("{\"focus\":");
    if (f.focus)
        out.integer(*f.focus);
    else
        out.null();
    out.raw(",\"frame\":").integer(f.frame);
    out.raw(",\"paused\":").boolean(f.paused);
    // Two decimals are kept here: 0.98765 goes out as 0.99.
    out.raw(",\"rtf\":").number(std::round(f.rtf * 100.0) / 100.0);
    out.raw(",\"t\":").number(rounded(f.t, kUnit));
    out.raw(",\"type\":\"frame\",\"vessels\":");
    // A vessel's state needs the whole frame beside it, since its levels and tanks lie in the
    // frame's lists.
    list(out, f.vessels, [&](const VesselSnapshot& v) { writeVesselState(out, f, v); });
    out.raw(",\"warp\":").integer(f.warp).raw('}');
}

std::string frameMessage(const FrameSnapshot& f) {
    JsonText out;
    writeFrameMessage(f, out);
    return out.take();
}

}  // namespace vh::fly

namespace vh::fly {

// Merges two ascending lists, the ids known from the last call and the host's ids now. With 1, 2,
// 4 known and 1, 4, 5 in the host, 2 is removed and 5 is new. The order matters: an id that came
// after a larger one could be reported both as removed and as new. On the first call nothing is
// known, so every vessel is new.
bool Roster::update(const Host& host, std::vector<std::uint64_t>& removed) {
    removed.clear();
    now.clear();
    newcomers.clear();
    std::size_t k = 0;
    for (const VesselId vessel : host.vessels()) {
        const std::uint64_t id = viewerId(*host.find(vessel));
        now.push_back(id);
        while (k < known.size() && known[k] < id) removed.push_back(known[k++]);
        // Smaller known ids have been passed by now, so the next one is either this id or a later
        // vessel's.
        if (k < known.size() && known[k] == id)
            ++k;
        else
            newcomers.push_back(vessel);
    }
    while (k < known.size()) removed.push_back(known[k++]);
    // The current ids become the ones to compare with next time; swapping keeps both buffers for
    // reuse.
    known.swap(now);
    // The result speaks of arrivals alone, so a caller must look at `removed` even when this is
    // false.
    return !newcomers.empty();
}

}  // namespace vh::fly
