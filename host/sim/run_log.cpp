/*
 * Writes a run's events as readable lines and matching JSON Lines, and ends with a summary.
 * Callbacks for single events go through emit, which first flushes pending thruster levels so that
 * the output stays in order. levelSet only records a change; flushLevels later drops those that
 * came back to their start, groups equal ones and writes them. Both paths end in write, which
 * keeps the text while the log is held and otherwise passes it to the streams. They share the
 * line, objects and JSON buffers, so one must finish before the other starts. Flight records
 * outlive their vessels and feed writeSummary.
 */
#include "host/sim/run_log.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>

#include <nlohmann/json.hpp>

#include "host/core/journal.h"
#include "host/core/printable.h"
#include "host/sim/json_text.h"
#include "host/sim/scenario.h"
#include "host/sim/text.h"

namespace vh {

namespace {

// Slot in the high half, generation in the low: slot 2, generation 3 gives 8589934595. A vessel of
// another generation in the same slot thus has its own key.
std::uint64_t keyOf(VesselId id) { return (std::uint64_t{id.slot} << 32) | id.generation; }

// A name as the readable log shows it (control bytes escaped), padded to `width`.
void appendShownPadded(std::string& out, std::string_view s, std::size_t width) {
    const std::size_t start = out.size();
    appendPrintable(out, s);
    const std::size_t shown = out.size() - start;
    if (shown < width) out.append(width - shown, ' ');
}

void appendShortest(std::string& out, double value) {
    char buffer[32];
    out.append(buffer, text::formatShortest(value, buffer));
}

using text::padded;
using text::rightAligned;

using Json = nlohmann::ordered_json;

// A number as the readable log writes it: a whole number without a fraction
// (1, not 1.0).
Json number(double value) {
    constexpr double kExactIntegers = 9007199254740992.0;  // 2^53
    // Below 2^53 the cast is exact and in range. NaN fails the first test and infinity the second,
    // so both stay doubles.
    if (std::trunc(value) == value && std::abs(value) < kExactIntegers) return static_cast<std::int64_t>(value);
    return value;
}

std::string keyText(DWORD key) {
    const char* name = keyName(key);
    return name != nullptr ? name : "code " + std::to_string(key);
}

}  // namespace

// One JSON Lines line, built in a buffer kept across events: the keys are the
// log's own, every value goes through the shared JSON writer.
struct RunLog::JsonWriter {
    JsonText line;

    // Must come first: it opens the object and writes the time without a comma, which lets key put
    // a comma before each later name.
    void start(const Json& time) {
        line.clear();
        line.raw("{\"t\":").value(time);
    }
    JsonText& key(std::string_view name) { return line.raw(",\"").raw(name).raw("\":"); }
    void field(std::string_view name, const Json& value) { key(name).value(value); }
    void stringField(std::string_view name, std::string_view value) { key(name).string(value); }
    // The returned text is the reused buffer itself, so callers copy it before the next start.
    const std::string& finish() {
        line.raw("}\n");
        return line.text();
    }
};

int timeDecimals(double frameLength) {
    int decimals = 2;
    // Finds the fewest digits, from 2 to 9, that make the frame length whole: 0.0125 gives 1.25,
    // 12.5, then 125, so 4. A length such as 1/60 never does and gets 9. The tolerance absorbs
    // binary rounding.
    while (decimals < 9) {
        const double scale = std::pow(10.0, decimals);
        if (std::abs(frameLength * scale - std::round(frameLength * scale)) < 1e-6) break;
        ++decimals;
    }
    return decimals;
}

RunLog::RunLog(Host& target, std::ostream& textOut, double frameLength)
    : host(target), text(textOut), decimals(timeDecimals(frameLength)), writer(std::make_unique<JsonWriter>()) {
    // Room for the lines of ordinary names from the start: a steady frame
    // need not grow them.
    constexpr std::size_t kLineRoom = 1024;
    line.reserve(kLineRoom);
    objects.reserve(4 * kLineRoom);
    writer->line.reserve(kLineRoom);
    levels.reserve(256);  // a frame's level calls: the carrier's and its domes', several times over
}

// Defined here because the header only declares JsonWriter, and unique_ptr needs the full type to
// delete it.
RunLog::~RunLog() = default;

void RunLog::release() {
    // Flushing while still holding appends the pending levels after the earlier held lines; with
    // the flag cleared first they would be written ahead of them.
    flushLevels();
    holding = false;
    text << heldText;
    if (json != nullptr) *json << heldJson;
    heldText.clear();
    heldJson.clear();
}

// The pointer leads into all and is good only until vesselCreated next appends there.
RunLog::Flight* RunLog::flightOf(VesselId vessel) {
    const auto found = flightIndex.find(keyOf(vessel));
    return found == flightIndex.end() ? nullptr : &all[found->second];
}

std::string RunLog::pointName(VesselId parent, std::uint32_t parentPoint) const {
    const VesselRecord* p = host.find(parent);
    if (p == nullptr || parentPoint >= p->parentSidePoints.size()) return "point " + std::to_string(parentPoint);
    return p->attachments[p->parentSidePoints[parentPoint]].id + " (parent-side point " +
           std::to_string(parentPoint) + ")";
}

// The time for JSON: the frame's time without the last bits of rounding
// (5.62, not 5.620000000000001).
double RunLog::jsonTime() const { return std::round(now() * 1e9) / 1e9; }

void RunLog::startObject(const std::string& vessel, const char* event) {
    writer->start(number(jsonTime()));
    writer->stringField("vessel", vessel);
    writer->stringField("event", event);
}

void RunLog::startLine(const std::string& vessel) {
    const std::string time = text::fixed(now(), decimals);  // short enough to stay off the heap
    line.clear();
    if (time.size() < 10) line.append(10 - time.size(), ' ');
    line += time;
    line += "  ";
    appendShownPadded(line, vessel, nameWidth);
    line += "  ";
}

void RunLog::emit(const std::string& vessel, const char* event, std::string_view readable) {
    emit(vessel, event, readable, Json::object());
}

void RunLog::emit(const std::string& vessel, const char* event, std::string_view readable, const Json& fields) {
    // This comes before the buffers are touched, since flushLevels fills the same line and
    // objects. It writes through write rather than emit, so the two don't recurse.
    flushLevels();
    objects.clear();
    if (wantsJson()) {
        startObject(vessel, event);
        for (const auto& [key, value] : fields.items()) writer->field(key, value);
        objects += writer->finish();
    }
    startLine(vessel);
    appendPrintable(line, readable);  // it may quote names, classes and event lines
    line += '\n';
    write(line, objects);
}

void RunLog::write(const std::string& readableLine, const std::string& lineObjects) {
    if (holding) {
        // JSON is gathered here even with no stream set, since one may be given before release.
        heldText += readableLine;
        heldJson += lineObjects;
        return;
    }
    text << readableLine;
    if (json != nullptr) *json << lineObjects;
}

void RunLog::levelSet(VesselId vessel, std::uint32_t thruster, double previous, double level) {
    if (vessel.slot >= pendingSlots.size()) pendingSlots.resize(vessel.slot + 1);
    std::vector<std::uint32_t>& pending = pendingSlots[vessel.slot];
    if (thruster >= pending.size()) pending.resize(thruster + 1, 0);
    // Stored places count from one, so 0 means none. Comparing the whole id keeps a new vessel in
    // a reused slot from merging into the old one's entry.
    const std::uint32_t at = pending[thruster];
    if (at != 0 && levels[at - 1].vessel == vessel) {
        // Only the end moves; from stays the level first found. Sets of 0.25, 0.5 and 0.9 starting
        // at 0.9 leave one entry from 0.9 to 0.9, which the flush drops.
        levels[at - 1].to = level;
        return;
    }
    levels.push_back(LevelChange{vessel, thruster, previous, level});
    pending[thruster] = static_cast<std::uint32_t>(levels.size());
}

void RunLog::flushLevels() {
    if (levels.empty()) return;
    // Places are reset while levels still lists every touched thruster; erasing first would leave
    // stale places behind. Walking the changes spares clearing the whole table.
    for (const LevelChange& c : levels) pendingSlots[c.vessel.slot][c.thruster] = 0;
    std::vector<LevelChange>& changes = levels;
    std::erase_if(changes, [](const LevelChange& c) { return c.from == c.to; });
    for (std::size_t i = 0; i < changes.size();) {
        const LevelChange& first = changes[i];
        const VesselRecord* r = host.find(first.vessel);
        static const std::string unknown = "?";
        const std::string& name = r != nullptr ? r->name : unknown;
        std::size_t j = i;
        // Only neighbours in the list join. With thrusters 0 and 1 going 0 to 1 and thruster 2
        // going 0 to 0.5, the result is one line for the pair and another for 2.
        while (j < changes.size() && changes[j].vessel == first.vessel && changes[j].from == first.from &&
               changes[j].to == first.to)
            ++j;
        startLine(name);
        line += j - i > 1 ? "thrusters " : "thruster ";
        objects.clear();
        for (std::size_t k = i; k < j; ++k) {
            if (k > i) line += ", ";
            char digits[16];
            line.append(digits, static_cast<std::size_t>(
                                    std::to_chars(digits, digits + sizeof digits, changes[k].thruster).ptr - digits));
            if (!wantsJson()) continue;
            startObject(name, "level");
            writer->field("thruster", Json(changes[k].thruster));
            writer->field("level", number(changes[k].to));
            writer->field("previous", number(changes[k].from));
            objects += writer->finish();
        }
        line += " level ";
        appendShortest(line, first.from);
        line += " -> ";
        appendShortest(line, first.to);
        line += '\n';
        write(line, objects);
        i = j;
    }
    changes.clear();
}

void RunLog::vesselCreated(VesselId vessel) {
    const VesselRecord& r = host.record(vessel);
    // Flights are only appended, never erased, so the stored index stays right after a deletion.
    // The times of -1 mean not yet happened.
    flightIndex[keyOf(vessel)] = all.size();
    all.push_back(Flight{r.name, r.className, {}, -1.0, -1.0, -1.0, -1.0});
    emit(r.name, "created", "created (class " + r.className + ")", Json{{"class", r.className}});
}

void RunLog::attached(VesselId child, VesselId parent, std::uint32_t parentPoint) {
    const std::string& parentName = host.record(parent).name;
    emit(host.record(child).name, "attached", "attached to " + parentName + " at " + pointName(parent, parentPoint),
         Json{{"parent", parentName}, {"point", parentPoint}});
}

void RunLog::keyEvent(VesselId vessel, DWORD key, bool down, bool consumed) {
    emit(host.record(vessel).name, "key",
         "key " + keyText(key) + (down ? " down: " : " up: ") + (consumed ? "consumed" : "not consumed"),
         Json{{"key", keyText(key)}, {"down", down}, {"consumed", consumed}});
}

void RunLog::detached(VesselId child, VesselId parent, std::uint32_t parentPoint) {
    const std::string& parentName = host.record(parent).name;
    if (Flight* f = flightOf(child)) {
        // A second release overwrites the first, so the summary speaks of the last one.
        f->releasedFrom = parentName;
        f->released = now();
    }
    emit(host.record(child).name, "detached", "released from " + parentName + " at " + pointName(parent, parentPoint),
         Json{{"parent", parentName}, {"point", parentPoint}});
}

void RunLog::deletionRequested(VesselId vessel) {
    if (Flight* f = flightOf(vessel)) f->deletionRequested = now();
    emit(host.record(vessel).name, "deletion-requested", "asks to be deleted");
}

void RunLog::deleting(VesselId vessel) {
    const VesselRecord& r = host.record(vessel);
    if (Flight* f = flightOf(vessel)) {
        f->deleted = now();
        // The distance is taken here, while the vessel's record can still be read. If no release
        // was noted or the other vessel is no longer found, it stays -1 and the summary shows a
        // dash.
        const VesselRecord* from = f->releasedFrom.empty() ? nullptr : host.find(host.findByName(f->releasedFrom));
        if (from != nullptr) f->distanceAtDeletion = length(r.body().pos - from->body().pos);
    }
    emit(r.name, "deleted", "deleted");
}

void RunLog::groupSet(VesselId vessel, THGROUP_TYPE type, double level, std::size_t thrusters) {
    emit(host.record(vessel).name, "thgroup",
         std::string("flight controls set ") + groupTypeName(type) + " to " + text::shortest(level) + " (" +
             std::to_string(thrusters) + (thrusters == 1 ? " thruster)" : " thrusters)"),
         Json{{"group", groupTypeName(type)}, {"level", number(level)}});
}

void RunLog::eventSkipped(const ScenarioEvent& event) {
    // The vessel is gone, so its name comes from the event and not from the host.
    emit(event.vessel, "skipped",
         "event of line " + std::to_string(event.line) + " skipped: the vessel is gone (" + formatEvent(event) + ")",
         Json{{"line", event.line}});
}

void RunLog::reachedSurface(VesselId vessel, double speed) {
    emit(host.record(vessel).name, "surface", "reached the surface at " + text::fixed(speed, 2) + " m/s",
         Json{{"speed", number(speed)}});
}

void RunLog::writeSummary(std::ostream& out, const Simulation& simulation, const std::string& ending,
                          const std::function<void(std::ostream&)>& more) {
    const auto t = [&](double value) { return text::fixed(value, decimals); };
    flushLevels();
    out << "\nSummary\n";
    out << "  " << simulation.frames() << " frames of " << text::shortest(simulation.frameLength()) << " s, t = "
        << t(simulation.timeOfFrame(0)) << " to " << t(simulation.time()) << " s; " << ending << "\n";
    const auto deleted = static_cast<std::size_t>(
        std::count_if(all.begin(), all.end(), [](const Flight& f) { return f.deleted >= 0.0; }));
    out << "  vessels: " << all.size() << " created, " << deleted << " deleted, " << host.vessels().size()
        << " left\n";
    bool header = false;
    for (const Flight& f : all) {
        // Vessels never released get no row, and with none released the header is left out too.
        if (f.released < 0.0) continue;
        if (!header) {
            out << "  " << padded("released", nameWidth) << "  class      from        at [s]  deleted [s]  after [s]"
                << "  distance [m]\n";
            header = true;
        }
        // Widths follow the header: the from column takes 10 and the release time 8, together the
        // 18 characters that "from" through "at [s]" span. A release at 5.62 and a deletion at
        // 15.62 show 10.00 after, given two decimals.
        out << "  " << padded(printable(f.name), nameWidth) << "  " << padded(printable(f.className), 9) << "  "
            << padded(printable(f.releasedFrom), 10) << rightAligned(t(f.released), 8)
            << rightAligned(f.deleted >= 0.0 ? t(f.deleted) : "-", 13)
            << rightAligned(f.deleted >= 0.0 ? t(f.deleted - f.released) : "-", 11)
            << rightAligned(f.distanceAtDeletion >= 0.0 ? text::fixed(f.distanceAtDeletion, 1) : "-", 14) << "\n";
    }
    for (const VesselId id : host.vessels()) {
        const VesselRecord& r = host.record(id);
        const auto v3 = [](const Vec3& v) {
            return "(" + text::fixed(v.x, 3) + ", " + text::fixed(v.y, 3) + ", " + text::fixed(v.z, 3) + ")";
        };
        out << "  left: " << printable(r.name) << " (" << printable(r.className) << ") at " << v3(r.body().pos) << " m, velocity "
            << v3(r.body().vel) << " m/s, mass " << text::fixed(r.mass(), 3) << " kg\n";
    }
    if (more) more(out);
    if (!host.misuses().empty()) {
        out << "  the host refused or corrected " << host.misuses().size() << " module calls; the first:\n";
        // size() gives the count in the line above, while first() holds the entries to show; at
        // most five are listed.
        for (std::size_t i = 0; i < host.misuses().first().size() && i < 5; ++i) {
            const Misuse& m = host.misuses().first()[i];
            const VesselRecord* r = host.find(m.vessel);
            out << "    " << (r != nullptr ? printable(r->name) : std::string("(gone)")) << " " << m.call << ": "
                << printable(m.what) << "\n";
        }
    }
}

}  // namespace vh
