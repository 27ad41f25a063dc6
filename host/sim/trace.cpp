#include "host/sim/trace.h"

#include "host/core/printable.h"
#include "host/sim/text.h"

namespace vh {

TraceWriter::TraceWriter(std::ostream& stream, std::uint64_t every) : out(stream), interval(every == 0 ? 1 : every) {
    row.reserve(1024);
    shown.reserve(256);
}

void TraceWriter::header() {
    out << kTraceHeader << '\n';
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

void TraceWriter::frame(const Host& host, double t, std::uint64_t frame, bool force) {
    if (frame == lastWritten || (!force && frame % interval != 0)) return;
    lastWritten = frame;
    for (const VesselId id : host.vessels()) {
        const VesselRecord& r = *host.find(id);
        row.clear();
        number(t);
        row += ',';
        field(r.name);
        row += ',';
        if (const VesselRecord* parent = host.find(r.parent())) field(parent->name);
        for (const double v : {r.body.pos.x, r.body.pos.y, r.body.pos.z, r.body.vel.x, r.body.vel.y, r.body.vel.z,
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
            number(r.levels[i]);
        }
        row += '\n';
        out.write(row.data(), static_cast<std::streamsize>(row.size()));
    }
}

}  // namespace vh
