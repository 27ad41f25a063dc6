/*
 * Turns the CSV trace of a run into a gnuplot script in three stages. readTrace() and parseTrace()
 * make typed rows and collect diagnostics for what they cannot read; jettisonSeries() finds the
 * vessels that lose their parent and samples them against the vessel they left;
 * jettisonPlotScript() writes the samples as data blocks and then draws four panels from them by
 * column number. The series stage needs the rows in time order, with rows of equal time side by
 * side, and the script stage needs at least one series, since it takes names from the first.
 */
#include "host/sim/jettison_plot.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "host/core/printable.h"
#include "host/sim/text.h"
#include "host/sim/trace.h"

namespace vh {

namespace {

// Splits a CSV line; fields may be quoted with "" for a quote.
std::vector<std::string> csvFields(std::string_view line) {
    // One empty field to begin with, so that an empty line or a trailing comma still gives an
    // empty last field. Quoted text keeps its commas: "b,""c""",d gives the two fields b,"c" and
    // d.
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                fields.back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

// An empty field is a valid, empty list; otherwise each part between semicolons has to parse. On
// failure `out` keeps the values read so far, and parseTrace() drops the row.
bool numberList(const std::string& field, std::vector<double>& out) {
    out.clear();
    if (field.empty()) return true;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = field.find(';', start);
        const auto value = text::parseNumber(std::string_view(field).substr(start, end - start));
        if (!value) return false;
        out.push_back(*value);
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

// "distance from Tamsorel" when one vessel released them all.
std::string distanceTitle(const std::vector<JettisonSeries>& series) {
    for (const JettisonSeries& s : series)
        if (s.releasedFrom != series.front().releasedFrom) return "distance from the vessel that released each";
    return "distance from " + series.front().releasedFrom;
}

// The header: the columns every trace has, then alt and the LVLH columns
// where the run wrote them.
bool readHeader(std::string_view line, TraceRead& read) {
    if (!line.starts_with(kTraceHeader)) return false;
    line.remove_prefix(std::string_view(kTraceHeader).size());
    const std::string alt = std::string(",") + kAltitudeColumn;
    const std::string lvlh = std::string(",") + kLvlhColumns;
    read.hasAltitude = line.starts_with(alt);
    if (read.hasAltitude) line.remove_prefix(alt.size());
    // The rest of the line has to match exactly, so alt may only come before the LVLH columns and
    // nothing may follow them.
    read.hasLvlh = line == lvlh;
    return line.empty() || read.hasLvlh;
}

// alt and the LVLH offset: numbers, the offset three empty fields where the
// reference had no frame.
bool extraFields(std::vector<std::string> fields, const TraceRead& read, TraceRow& row) {
    // parseTrace() has checked the field count, so the offset's three fields exist: at 1 to 3
    // after alt, at 0 to 2 without it.
    std::size_t at = 0;
    if (read.hasAltitude) {
        row.alt = text::parseNumber(fields[at++]);
        if (!row.alt) return false;
    }
    if (!read.hasLvlh) return true;
    if (fields[at].empty() && fields[at + 1].empty() && fields[at + 2].empty()) return true;
    const auto r = text::parseNumber(fields[at]), t = text::parseNumber(fields[at + 1]),
               n = text::parseNumber(fields[at + 2]);
    if (!r || !t || !n) return false;
    row.lvlh = Vec3{*r, *t, *n};
    return true;
}

}  // namespace

// A wrong header ends the reading with no rows, while a malformed row costs only itself and a
// diagnostic. Blank lines after the header are skipped but still counted, which keeps the reported
// line numbers those of the file.
TraceRead parseTrace(const std::string& content, const std::string& file) {
    TraceRead read;
    std::istringstream in(content);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (number == 1) {
            if (!readHeader(line, read)) {
                read.diagnostics.push_back({file, 1, "not a trace: expected the header \"" +
                                                         std::string(kTraceHeader) + "\" (and ," +
                                                         kAltitudeColumn + ", ," + kLvlhColumns + " if any)"});
                return read;
            }
            continue;
        }
        if (line.empty()) continue;
        const auto f = csvFields(line);
        TraceRow row;
        // 12 columns in the plain trace, 13 with alt, 15 with the LVLH offset, 16 with both.
        bool ok = f.size() == 12u + (read.hasAltitude ? 1u : 0u) + (read.hasLvlh ? 3u : 0u);
        constexpr std::size_t kNumbers[] = {0, 3, 4, 5, 6, 7, 8, 9};  // t, x, y, z, vx, vy, vz, mass
        double values[8] = {};
        for (std::size_t i = 0; ok && i < 8; ++i) {
            const auto v = text::parseNumber(f[kNumbers[i]]);
            ok = v.has_value();
            if (ok) values[i] = *v;
        }
        // The order matters: each && stops at the first failure, so f[10], f[11] and f.begin() +
        // 12 are touched only once the count is known to be right.
        ok = ok && numberList(f[10], row.tanks) && numberList(f[11], row.levels) &&
             extraFields({f.begin() + 12, f.end()}, read, row);
        if (!ok) {
            read.diagnostics.push_back({file, number, "malformed trace row (expected " + std::string(kTraceHeader) +
                                                          ")"});
            continue;
        }
        row.t = values[0];
        row.vessel = f[1];
        row.parent = f[2];
        // values[4] to values[6], the velocity, had to be numbers but are not kept.
        row.pos = {values[1], values[2], values[3]};
        row.mass = values[7];
        read.rows.push_back(std::move(row));
    }
    if (number == 0) read.diagnostics.push_back({file, 0, "the trace is empty"});
    return read;
}

TraceRead readTrace(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        TraceRead failed;
        failed.diagnostics.push_back({path, 0, std::string("cannot read: ") + std::strerror(errno)});
        return failed;
    }
    std::ostringstream content;
    content << in.rdbuf();
    return parseTrace(content.str(), path);
}

// Rows are taken one time at a time in two passes: the first indexes the whole frame by vessel, so
// the second finds the releasing vessel even when its row comes later. A release is a row without
// a parent whose vessel had one in its previous row. Riding on Tamsorel at 1.00 and free at 1.02,
// D1 gets `released` 1.00 and a first sample at 0.02 s. A vessel free from its first row gets no
// series unless it attaches and leaves later.
std::vector<JettisonSeries> jettisonSeries(const std::vector<TraceRow>& rows, std::uint32_t tank,
                                           std::uint32_t thruster) {
    std::vector<JettisonSeries> series;
    std::map<std::string, std::size_t> released;           // vessel -> index in series
    std::map<std::string, const TraceRow*> lastRow;        // the vessel's previous row
    for (std::size_t begin = 0; begin < rows.size();) {
        std::size_t end = begin;
        std::map<std::string_view, const TraceRow*> frame;  // the rows of one time
        while (end < rows.size() && rows[end].t == rows[begin].t) {
            frame[rows[end].vessel] = &rows[end];
            ++end;
        }
        for (std::size_t i = begin; i < end; ++i) {
            const TraceRow& row = rows[i];
            const TraceRow* before = lastRow[row.vessel];
            lastRow[row.vessel] = &row;
            // Once a vessel has a series, each later row adds to it, also after it attaches again;
            // a second release starts no new one.
            auto found = released.find(row.vessel);
            if (found == released.end()) {
                if (!row.parent.empty() || before == nullptr || before->parent.empty()) continue;
                found = released.emplace(row.vessel, series.size()).first;
                series.push_back(JettisonSeries{row.vessel, before->parent, before->t, {}});
            }
            // Taken only after the push_back above, which may move the series in memory.
            JettisonSeries& s = series[found->second];
            JettisonSample sample;
            sample.sinceRelease = row.t - s.released;
            sample.tankMass = tank < row.tanks.size() ? row.tanks[tank] : 0.0;
            sample.level = thruster < row.levels.size() ? row.levels[thruster] : 0.0;
            // Without a row for the releasing vessel at this time the distance stays -1, which
            // dataBlocks() writes as NaN.
            if (const auto from = frame.find(s.releasedFrom); from != frame.end()) {
                sample.offset = row.pos - from->second->pos;
                sample.distance = length(sample.offset);
            }
            s.samples.push_back(sample);
        }
        begin = end;
    }
    return series;
}

bool plottableText(const std::string& s) { return printable(s) == s; }

std::string gnuplotString(const std::string& s) {
    std::string out = "'";
    for (const char c : s) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

namespace {

// One data block per series: time since release, tank, level, distance and
// the offset from the releasing vessel (NaN where that vessel is not traced).
void dataBlocks(std::ostream& gp, const std::vector<JettisonSeries>& series) {
    const auto value = [](const JettisonSample& s, double v) {
        return s.distance >= 0.0 ? text::shortest(v) : std::string("NaN");
    };
    // Columns: 1 time, 2 tank, 3 level, 4 distance, 5 to 7 offset x, y, z. The panels pick them by
    // these numbers, so a reordering has to be carried into their using clauses.
    for (std::size_t i = 0; i < series.size(); ++i) {
        gp << "$dome" << i << " << EOD\n";
        for (const JettisonSample& s : series[i].samples)
            gp << text::shortest(s.sinceRelease) << ' ' << text::shortest(s.tankMass) << ' ' << text::shortest(s.level)
               << ' ' << value(s, s.distance) << ' ' << value(s, s.offset.x) << ' ' << value(s, s.offset.y) << ' '
               << value(s, s.offset.z) << '\n';
        gp << "EOD\n";
    }
}

std::string releaserName(const std::vector<JettisonSeries>& series) {
    for (const JettisonSeries& s : series)
        if (s.releasedFrom != series.front().releasedFrom) return "the releasing vessel";
    return series.front().releasedFrom;
}

// "[lo:hi]" over one axis of the offsets, the releasing vessel at 0 included.
std::string range(const std::vector<JettisonSeries>& series, double Vec3::*axis) {
    double lo = 0.0, hi = 0.0;
    for (const JettisonSeries& s : series)
        for (const JettisonSample& sample : s.samples)
            if (sample.distance >= 0.0) {
                lo = std::min(lo, sample.offset.*axis);
                hi = std::max(hi, sample.offset.*axis);
            }
    // The margin is 8 % of the span but at least 1: offsets from 0 to 50 give [-4:54], and an axis
    // with no movement gives [-1:1] rather than an empty range.
    const double pad = std::max(1.0, 0.08 * (hi - lo));
    return "[" + text::shortest(lo - pad) + ":" + text::shortest(hi + pad) + "]";
}

// The member pointers set the axis ranges and the column numbers select the data, so each pair
// must name the same axis: x is 5, y is 6, z is 7.
struct View {
    const char* title;
    double Vec3::*x;
    double Vec3::*y;
    int xColumn, yColumn;
    const char* xlabel;
    const char* ylabel;
};

// A view of the paths to scale, the releasing vessel at the origin, each path
// from its release to a dot where it ends.
void pathPanel(std::ostream& gp, const std::vector<JettisonSeries>& series, const View& view) {
    const int x = view.xColumn, y = view.yColumn;
    gp << "set title " << gnuplotString(view.title) << "\nset xlabel '" << view.xlabel << "'\nset ylabel '"
       << view.ylabel << "'\nset size ratio -1\nset xrange " << range(series, view.x) << "\nset yrange "
       << range(series, view.y) << "\n"
       << "set label 1 " << gnuplotString(releaserName(series))
       << " at 0,0 point pt 7 ps 2.5 lc rgb 'black' offset 1.5,0 front\n";
    gp << "plot ";
    for (std::size_t i = 0; i < series.size(); ++i) {
        // The end dot is drawn by plotting the block again, limited to its last point, counted
        // from 0: with 100 samples, every ::99::99.
        const std::size_t last = series[i].samples.empty() ? 0 : series[i].samples.size() - 1;
        gp << (i > 0 ? ", " : "") << "$dome" << i << " using " << x << ':' << y << " with lines lw 2 lc " << i + 1
           << " title " << gnuplotString(series[i].vessel) << ", $dome" << i << " every ::" << last << "::" << last
           << " using " << x << ':' << y << " with points pt 7 ps 1.2 lc " << i + 1 << " notitle";
    }
    // gnuplot keeps settings from one panel to the next, so the label, the equal scale and the
    // ranges are undone here.
    gp << "\nunset label 1\nset size noratio\nset autoscale\n";
}

void place(std::ostream& gp, double x, double y, double width, double height) {
    gp << "set origin " << x << ',' << y << "\nset size " << width << ',' << height << '\n';
}

}  // namespace

std::string jettisonPlotScript(const std::vector<JettisonSeries>& series, const std::string& output) {
    std::ostringstream gp;
    dataBlocks(gp, series);
    gp << "set terminal pngcairo size 1500,1100 font 'DejaVu Sans,10'\n"
       << "set output " << gnuplotString(output) << "\n"
       << "set datafile missing 'NaN'\n"
       << "set multiplot title " << gnuplotString("Jettison: where each released vessel goes from " + releaserName(series))
       << " font ',13'\n"
       << "set grid\nset key outside top center horizontal\n";
    place(gp, 0.0, 0.42, 0.5, 0.55);
    pathPanel(gp, series, {"top view: seen along the z axis, to scale", &Vec3::x, &Vec3::y, 5, 6, "x [m]", "y [m]"});
    place(gp, 0.0, 0.0, 0.6, 0.42);
    pathPanel(gp, series, {"side view: seen along the x axis, to scale", &Vec3::y, &Vec3::z, 6, 7, "y [m]", "z [m]"});

    place(gp, 0.5, 0.42, 0.5, 0.55);
    gp << "set title " << gnuplotString(distanceTitle(series))
       << "\nset xlabel 'time since release [s]'\nset ylabel 'distance [m]'\nset yrange [0:*]\nplot ";
    // Colour i + 1 as in the path panels, so a vessel looks the same in all three.
    for (std::size_t i = 0; i < series.size(); ++i)
        gp << (i > 0 ? ", " : "") << "$dome" << i << " using 1:4 with lines lw 2 lc " << i + 1 << " title "
           << gnuplotString(series[i].vessel);

    // Released vessels of one kind count down alike: one colour for all.
    gp << '\n';
    place(gp, 0.6, 0.0, 0.4, 0.42);
    gp << "set title 'countdown tank and flare level of each released vessel'\n"
       << "set ylabel 'countdown tank [kg]'\nset yrange [0:*]\nset ytics nomirror\n"
       << "set y2label 'flare level'\nset y2range [0:1]\nset y2tics 0.25\nplot ";
    // Only the first series titles its curves, giving the legend one entry for each kind. The
    // steps hold a level until the next sample.
    for (std::size_t i = 0; i < series.size(); ++i)
        gp << (i > 0 ? ", " : "") << "$dome" << i << " using 1:2 with lines lw 2 lc rgb '#9400d3' "
           << (i == 0 ? "title 'countdown tank'" : "notitle") << " axes x1y1, $dome" << i
           << " using 1:3 with steps lw 2 lc rgb '#009e73' " << (i == 0 ? "title 'flare level'" : "notitle")
           << " axes x1y2";
    gp << "\nunset multiplot\n";
    return gp.str();
}

}  // namespace vh
