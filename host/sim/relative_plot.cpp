/*
 * Turns trace rows into paths around a reference vessel and writes them as a gnuplot script with
 * two panels. relativePicture first finds the reference by its zero offsets, then gathers one path
 * per other vessel and marks the closest approach that an ApproachWatch finds over the same rows.
 * relativePlotScript picks one unit for the whole picture, writes the data blocks, and then plots
 * them twice, choosing columns by number. The column order and block names in dataBlocks must
 * therefore match what plotPaths is told to read.
 */
#include "host/sim/relative_plot.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>

#include "host/sim/relative_motion.h"
#include "host/sim/text.h"

namespace vh {

namespace {

// The reference is the vessel whose every offset is zero: it is the origin.
std::optional<std::string> referenceOf(const std::vector<TraceRow>& rows) {
    std::map<std::string, bool> atOrigin;  // by vessel: every offset it has is zero
    // The map sorts by name, so the trace order is kept apart: when several vessels stay at zero,
    // the first one traced is taken.
    std::vector<std::string> order;
    for (const TraceRow& row : rows) {
        if (!row.lvlh) continue;
        const auto [at, added] = atOrigin.try_emplace(row.vessel, true);
        if (added) order.push_back(row.vessel);
        // One offset other than exact zero rules a vessel out for good; no tolerance is applied.
        at->second = at->second && *row.lvlh == Vec3{0, 0, 0};
    }
    for (const std::string& name : order)
        if (atOrigin[name]) return name;
    return std::nullopt;
}

// The closest approaches, taken from the trace's frames as the run takes them.
ApproachWatch watchedApproaches(const std::vector<TraceRow>& rows, const std::string& reference) {
    ApproachWatch watch(reference);
    std::vector<VesselAt> frame;
    // Rows with an equal time must be adjacent to form one frame: times 0, 0, 0.02 give the rows
    // [0, 2) and then [2, 3). Rows without an offset are left out, and a frame left empty changes
    // nothing in the watch.
    for (std::size_t begin = 0; begin < rows.size();) {
        frame.clear();
        std::size_t end = begin;
        for (; end < rows.size() && rows[end].t == rows[begin].t; ++end)
            if (rows[end].lvlh) frame.push_back({rows[end].vessel, rows[end].parent, *rows[end].lvlh});
        watch.observe(rows[begin].t, frame);
        begin = end;
    }
    return watch;
}

}  // namespace

std::optional<RelativePicture> relativePicture(const std::vector<TraceRow>& rows) {
    const std::optional<std::string> reference = referenceOf(rows);
    if (!reference) return std::nullopt;
    RelativePicture picture{*reference, {}};
    std::map<std::string, std::size_t> index;
    for (const TraceRow& row : rows) {
        if (!row.lvlh || row.vessel == *reference) continue;
        // The size before the push is the new path's place, so paths keep the order of first
        // appearance while the map only serves lookup.
        const auto [at, added] = index.try_emplace(row.vessel, picture.paths.size());
        if (added) picture.paths.push_back(RelativePath{row.vessel, {}, std::nullopt});
        picture.paths[at->second].samples.push_back({row.t, *row.lvlh});
    }
    const ApproachWatch watch = watchedApproaches(rows, *reference);
    for (const ApproachWatch::Approach& a : watch.approaches()) {
        if (!a.seen) continue;
        RelativePath& path = picture.paths[index.at(a.vessel)];
        // The approach's time was copied from a row, not computed, so exact equality finds its
        // sample.
        for (const RelativeSample& s : path.samples)
            if (s.t == a.time) path.closest = s;
    }
    return picture;
}

namespace {

// Kilometres once the paths reach beyond 5 km, metres below.
struct Scale {
    double metres;
    const char* unit;
};

Scale scaleOf(const RelativePicture& picture) {
    double reach = 0.0;
    // Only the two plotted offsets decide, not the normal one. A reach of exactly 5000 stays in
    // metres; 5200 is drawn as 5.2 km.
    for (const RelativePath& p : picture.paths)
        for (const RelativeSample& s : p.samples)
            reach = std::max({reach, std::abs(s.lvlh.x), std::abs(s.lvlh.y)});
    return reach > 5000.0 ? Scale{1000.0, "km"} : Scale{1.0, "m"};
}

std::string closestText(const RelativeSample& s) {
    return "closest " + text::fixed(length(s.lvlh), 1) + " m at " + text::fixed(s.t, 2) + " s";
}

// One block per path: t, r, t (along-track), distance, all scaled but t.
void dataBlocks(std::ostream& gp, const RelativePicture& picture, const Scale& scale) {
    for (std::size_t i = 0; i < picture.paths.size(); ++i) {
        const RelativePath& p = picture.paths[i];
        gp << "$path" << i << " << EOD\n";
        for (const RelativeSample& s : p.samples)
            gp << text::shortest(s.t) << ' ' << text::shortest(s.lvlh.x / scale.metres) << ' '
               << text::shortest(s.lvlh.y / scale.metres) << ' '
               << text::shortest(length(s.lvlh) / scale.metres) << '\n';
        // This block is written even when it stays empty, because plotPaths refers to it for every
        // path.
        gp << "EOD\n$closest" << i << " << EOD\n";
        if (p.closest)
            gp << text::shortest(p.closest->t) << ' ' << text::shortest(p.closest->lvlh.x / scale.metres)
               << ' ' << text::shortest(p.closest->lvlh.y / scale.metres) << ' '
               << text::shortest(length(p.closest->lvlh) / scale.metres) << '\n';
        gp << "EOD\n";
    }
}

std::string title(const RelativePath& p) {
    return p.closest ? p.vessel + " (" + closestText(*p.closest) + ")" : p.vessel;
}

// Each path as a line, its end as a dot and its closest approach as a ring;
// `x` and `y` are the columns of the blocks. The key names each vessel, with
// its closest approach where `closestInKey`.
void plotPaths(std::ostream& gp, const RelativePicture& picture, int x, int y, bool closestInKey) {
    gp << "plot ";
    for (std::size_t i = 0; i < picture.paths.size(); ++i) {
        // Each path needs at least one sample, or this unsigned subtraction wraps; relativePicture
        // adds one as soon as it makes a path. With three samples, last is 2 and "every ::2::2"
        // picks just the final point.
        const std::size_t last = picture.paths[i].samples.size() - 1;
        gp << (i > 0 ? ", " : "") << "$path" << i << " using " << x << ':' << y << " with lines lw 2 lc "
           << i + 1 << " title "
           << gnuplotString(closestInKey ? title(picture.paths[i]) : picture.paths[i].vessel) << ", $path" << i
           << " every ::" << last << "::" << last << " using " << x << ':' << y
           << " with points pt 7 ps 1.2 lc " << i + 1 << " notitle, $closest" << i << " using " << x << ':'
           << y << " with points pt 6 ps 3 lw 2 lc " << i + 1 << " notitle";
    }
    gp << '\n';
}

}  // namespace

std::string relativePlotScript(const RelativePicture& picture, const std::string& output) {
    const Scale scale = scaleOf(picture);
    const std::string unit = scale.unit;
    std::ostringstream gp;
    dataBlocks(gp, picture, scale);
    gp << "set terminal pngcairo size 1500,1000 font 'DejaVu Sans,10'\n"
       << "set output " << gnuplotString(output) << "\n"
       << "set multiplot title "
       << gnuplotString("Each vessel seen from " + picture.reference +
                        " in its local-vertical-local-horizontal frame; rings: closest "
                        "approach after leaving it")
       << " font ',13'\n"
       << "set grid\nset key outside bottom center vertical maxrows 4\n";
    gp << "set origin 0,0\nset size 0.58,0.95\nset title " << gnuplotString("relative paths, to scale")
       << "\nset xlabel 'along-track [" << unit << "]'\nset ylabel 'radial, up [" << unit << "]'\n"
       << "set size ratio -1\n"
       << "set label 1 " << gnuplotString(picture.reference)
       << " at 0,0 point pt 7 ps 2.5 lc rgb 'black' offset 1.5,0 front\n";
    // Columns 3 and 2 put along-track across and radial upwards.
    plotPaths(gp, picture, 3, 2, true);
    // Settings outlast a plot, so the label and the equal scales must be undone before the second
    // panel, whose axes carry different quantities.
    gp << "unset label 1\nset size noratio\n";
    gp << "set origin 0.58,0\nset size 0.42,0.95\nset title "
       << gnuplotString("distance from " + picture.reference)
       << "\nset xlabel 'time [s]'\nset ylabel 'distance [" << unit << "]'\nset yrange [0:*]\n"
       << "set key width 3\n";
    // The narrower panel's key names the vessels alone: the closest
    // approaches' texts beside it would run past the picture's edge.
    plotPaths(gp, picture, 1, 4, false);
    gp << "unset multiplot\n";
    return gp.str();
}

}  // namespace vh
