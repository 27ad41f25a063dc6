#include "host/sim/jettison_plot.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "host/sim/text.h"
#include "host/sim/trace.h"

namespace vh {

namespace {

// Splits a CSV line; fields may be quoted with "" for a quote.
std::vector<std::string> csvFields(std::string_view line) {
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

std::string gnuplotString(const std::string& s) {
    std::string out = "'";
    for (const char c : s) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

// "distance from Tamsorel" when one vessel released them all.
std::string distanceTitle(const std::vector<JettisonSeries>& series) {
    for (const JettisonSeries& s : series)
        if (s.releasedFrom != series.front().releasedFrom) return "distance from the vessel that released each";
    return "distance from " + series.front().releasedFrom;
}

}  // namespace

TraceRead parseTrace(const std::string& content, const std::string& file) {
    TraceRead read;
    std::istringstream in(content);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (number == 1) {
            if (line != kTraceHeader)
                read.diagnostics.push_back({file, 1, "not a trace: expected the header \"" +
                                                         std::string(kTraceHeader) + "\""});
            if (line != kTraceHeader) return read;
            continue;
        }
        if (line.empty()) continue;
        const auto f = csvFields(line);
        TraceRow row;
        bool ok = f.size() == 12;
        constexpr std::size_t kNumbers[] = {0, 3, 4, 5, 6, 7, 8, 9};  // t, x, y, z, vx, vy, vz, mass
        double values[8] = {};
        for (std::size_t i = 0; ok && i < 8; ++i) {
            const auto v = text::parseNumber(f[kNumbers[i]]);
            ok = v.has_value();
            if (ok) values[i] = *v;
        }
        ok = ok && numberList(f[10], row.tanks) && numberList(f[11], row.levels);
        if (!ok) {
            read.diagnostics.push_back({file, number, "malformed trace row (expected " + std::string(kTraceHeader) +
                                                          ")"});
            continue;
        }
        row.t = values[0];
        row.vessel = f[1];
        row.parent = f[2];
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
            auto found = released.find(row.vessel);
            if (found == released.end()) {
                if (!row.parent.empty() || before == nullptr || before->parent.empty()) continue;
                found = released.emplace(row.vessel, series.size()).first;
                series.push_back(JettisonSeries{row.vessel, before->parent, before->t, {}});
            }
            JettisonSeries& s = series[found->second];
            JettisonSample sample;
            sample.sinceRelease = row.t - s.released;
            sample.tankMass = tank < row.tanks.size() ? row.tanks[tank] : 0.0;
            sample.level = thruster < row.levels.size() ? row.levels[thruster] : 0.0;
            if (const auto from = frame.find(s.releasedFrom); from != frame.end())
                sample.distance = length(row.pos - from->second->pos);
            s.samples.push_back(sample);
        }
        begin = end;
    }
    return series;
}

bool plottableText(const std::string& s) {
    return std::none_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

std::string jettisonPlotScript(const std::vector<JettisonSeries>& series, const std::string& output) {
    std::ostringstream gp;
    const std::size_t columns = 3;
    const std::size_t rows = (series.size() + columns - 1) / columns;
    const double panelHeight = 1.0 / static_cast<double>(rows + 1);
    for (std::size_t i = 0; i < series.size(); ++i) {
        gp << "$dome" << i << " << EOD\n";
        for (const JettisonSample& s : series[i].samples)
            gp << text::shortest(s.sinceRelease) << ' ' << text::shortest(s.tankMass) << ' '
               << text::shortest(s.level) << ' ' << (s.distance >= 0.0 ? text::shortest(s.distance) : "NaN")
               << '\n';
        gp << "EOD\n";
    }
    gp << "set terminal pngcairo size 1500," << 360 * (rows + 1) << " font 'DejaVu Sans,10'\n"
       << "set output " << gnuplotString(output) << "\n"
       << "set datafile missing 'NaN'\n"
       << "set multiplot title 'Jettison: countdown tank and flare of each released vessel' font ',13'\n"
       << "set grid\nset key top right\nset xlabel 'time since release [s]'\n";
    for (std::size_t i = 0; i < series.size(); ++i) {
        const JettisonSeries& s = series[i];
        const double x = static_cast<double>(i % columns) / static_cast<double>(columns);
        const double y = 1.0 - panelHeight * static_cast<double>(i / columns + 1) - 0.02;
        gp << "set origin " << x << "," << y << "\nset size " << 1.0 / static_cast<double>(columns) << ","
           << panelHeight << "\n"
           << "set title " << gnuplotString(s.vessel + ", released from " + s.releasedFrom + " at " +
                                            text::fixed(s.released, 2) + " s")
           << "\nset ylabel 'countdown tank [kg]'\nset yrange [0:*]\nset ytics nomirror\n"
           << "set y2label 'flare level'\nset y2range [0:1]\nset y2tics 0.25\n"
           << "plot $dome" << i << " using 1:2 with lines lw 2 title 'tank mass' axes x1y1, "
           << "$dome" << i << " using 1:3 with steps lw 2 title 'flare level' axes x1y2\n";
    }
    gp << "unset y2tics\nunset y2label\nset ytics mirror\n"
       << "set origin 0,0\nset size 1," << panelHeight - 0.035 << "\n"
       << "set title " << gnuplotString(distanceTitle(series)) << "\nset ylabel 'distance [m]'\nset yrange [0:*]\n"
       << "set key top left\n";
    gp << "plot ";
    for (std::size_t i = 0; i < series.size(); ++i)
        gp << (i > 0 ? ", " : "") << "$dome" << i << " using 1:4 with lines lw 2 title "
           << gnuplotString(series[i].vessel);
    gp << "\nunset multiplot\n";
    return gp.str();
}

}  // namespace vh
