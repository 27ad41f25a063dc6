/*
 * Writes a run's trace as CSV, with a row for each of the host's vessels on each chosen frame.
 * frame() first asks TracedFrames whether the frame is due, works out the reference vessel's frame
 * once, and then builds each row in a reused string that goes to the stream in a single write.
 * header() and extraColumns() test the same settings, which keeps titles and values in line. The
 * caller writes the header, before the first frame.
 */
#include "host/sim/trace.h"

#include "host/core/printable.h"
#include "host/sim/text.h"

#include <utility>

namespace vh {

bool TracedFrames::take(std::uint64_t frame, bool force) {
    // Just the last frame taken is remembered, so frames must come in rising order to be shown
    // once. With an interval of 10, frames 0, 10 and 20 pass, a forced 25 passes, and a forced 20
    // right after 20 does not.
    if (frame == lastTaken || (!force && frame % interval != 0)) return false;
    lastTaken = frame;
    return true;
}

TraceWriter::TraceWriter(std::ostream& stream, std::uint64_t every, TraceColumns extra)
    : out(stream), frames(every), columns(std::move(extra)) {
    row.reserve(1024);
    shown.reserve(256);
}

void TraceWriter::header() {
    out << kTraceHeader;
    if (columns.body) out << ',' << kAltitudeColumn;
    if (!columns.relativeTo.empty()) out << ',' << kLvlhColumns;
    out << '\n';
}

void TraceWriter::number(double value) {
    char buffer[32];
    row.append(buffer, text::formatShortest(value, buffer));
}

// A name as CSV holds it: well-formed UTF-8 without control characters,
// quoted when it holds a ',' or a '"'.
void TraceWriter::field(const std::string& value) {
    shown.clear();
    appendWellFormed(shown, value);
    // A quote inside a quoted field is doubled: the name A "x" is written as "A ""x""".
    if (shown.find_first_of(",\"") == std::string::npos) {
        row += shown;
        return;
    }
    row += '"';
    for (const char c : shown) {
        if (c == '"') row += '"';
        row += c;
    }
    row += '"';
}

// The reference vessel's frame, when it is live and has one.
std::optional<LvlhFrame> TraceWriter::referenceFrame(const Host& host) const {
    if (columns.relativeTo.empty()) return std::nullopt;
    // Looked up afresh for each traced frame, so the reference may disappear during the run.
    const VesselRecord* reference = host.find(host.findByName(columns.relativeTo));
    if (reference == nullptr) return std::nullopt;
    return lvlhFrame(reference->body().pos, reference->body().vel);
}

void TraceWriter::extraColumns(const VesselRecord& r, const std::optional<LvlhFrame>& reference) {
    if (columns.body) {
        row += ',';
        number(length(r.body().pos) - columns.body->radius);
    }
    if (columns.relativeTo.empty()) return;
    if (!reference) {
        // Three empty cells keep the row as wide as the header when there is no reference frame.
        row += ",,,";
        return;
    }
    const Vec3 offset = reference->offsetOf(r.body().pos);
    for (const double v : {offset.x, offset.y, offset.z}) {
        row += ',';
        number(v);
    }
}

void TraceWriter::frame(const Host& host, double t, std::uint64_t frame, bool force) {
    if (!frames.take(frame, force)) return;
    const std::optional<LvlhFrame> reference = referenceFrame(host);
    for (const VesselId id : host.vessels()) {
        const VesselRecord& r = *host.find(id);
        row.clear();
        number(t);
        row += ',';
        field(r.name);
        row += ',';
        // The comma before and the one that starts the next value are written in any case, so a
        // vessel without a parent leaves an empty cell.
        if (const VesselRecord* parent = host.find(r.parent())) field(parent->name);
        for (const double v : {r.body().pos.x, r.body().pos.y, r.body().pos.z, r.body().vel.x, r.body().vel.y, r.body().vel.z,
                               r.mass()}) {
            row += ',';
            number(v);
        }
        row += ',';
        for (std::size_t i = 0; i < r.tanks.size(); ++i) {
            if (i > 0) row += ';';
            number(r.tanks[i].mass);
        }
        row += ',';
        for (std::size_t i = 0; i < r.thrusters.size(); ++i) {
            if (i > 0) row += ';';
            // Levels are read by thruster index, so r.levels must hold at least as many entries as
            // r.thrusters.
            number(r.levels[i]);
        }
        extraColumns(r, reference);
        row += '\n';
        out.write(row.data(), static_cast<std::streamsize>(row.size()));
    }
}

}  // namespace vh
