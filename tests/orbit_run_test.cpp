// What a run around a central body writes, through the built vessel-host and
// the shipped modules: the trace's altitude and LVLH columns, the summary's
// orbits and closest approaches, and the refusals of --relative-to.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "host/sim/jettison_plot.h"
#include "host/sim/relative_plot.h"
#include "host/sim/text.h"
#include "host/sim/trace.h"
#include "tests/sim_support.h"

namespace {

// The expected altitudes, apsides and periods are worked out from these values, so they must equal
// what the host uses for CENTRAL_BODY Earth: the altitude check allows a difference of only 1e-6
// m.
constexpr double kEarthGm = 3.986004418e14;
constexpr double kEarthRadius = 6371000.0;
// Measured from the body's centre, as the semi-major axis in ELEMENTS is: 6771000 m stands for an
// altitude of 400 km.
constexpr double kOrbitRadius = kEarthRadius + 400000.0;

// The frame length is fixed here because the tests count on it: "--until 0.02" spans a single
// frame.
std::string environment(bool body) {
    return std::string("BEGIN_ENVIRONMENT\n  FRAME_LENGTH 0.02\n") + (body ? "  CENTRAL_BODY Earth\n" : "") +
           "END_ENVIRONMENT\n";
}

// A carrier block: on an orbit (ELEMENTS a e i raan argp nu) or at a place in free space.
std::string carrier(const std::string& name, const std::string& where) {
    return name + ":Tamsorel\n  " + where + "\n  AROT 0 0 0\nEND\n";
}

// The ascending node is always written as 0, so the last two arguments are argp and nu:
// elements(kOrbitRadius, 0, 30, 90, 0) gives "ELEMENTS 6771000 0 30 0 90 0". Seventeen digits
// carry a double through text unchanged, which the millimetre checks need for offsets as small as
// 0.01 deg.
std::string elements(double a, double e, double i, double argp, double nu) {
    std::ostringstream line;
    line.precision(17);
    line << "ELEMENTS " << a << ' ' << e << ' ' << i << " 0 " << argp << ' ' << nu;
    return line.str();
}

// The trace is held as text and stays empty both when none was asked for and when the host wrote
// no file.
struct ScenarioRun {
    st::HostRun result;
    std::string trace;
};

// Runs a scenario of the environment and ships with the given options,
// tracing into a file when `traced`.
ScenarioRun runScenario(const std::string& text, const std::string& options, bool traced = true) {
    st::TempDir dir;
    const auto scenario = dir / "s.scn";
    const auto trace = dir / "t.csv";
    st::writeFile(scenario, text);
    ScenarioRun run;
    run.result = st::runHost("run '" + scenario.string() + "' " + options +
                             (traced ? " --trace '" + trace.string() + "'" : ""));
    // A refused run may leave no trace file; that has to reach the test as an empty string and not
    // as a failed read.
    if (traced && std::filesystem::exists(trace)) run.trace = st::readFile(trace);
    return run;
}

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// The summary line that starts with "  NAME ", split into words.
std::vector<std::string> summaryRow(const std::string& out, const std::string& name,
                                    const std::string& after) {
    // The search starts at the section heading `after`, because a vessel's name can start a row in
    // more than one section. A missing heading or row gives an empty vector, so callers assert the
    // number of words before they index it.
    const std::size_t from = out.find(after);
    const std::size_t at = out.find("\n  " + name + " ", from == std::string::npos ? 0 : from);
    if (from == std::string::npos || at == std::string::npos) return {};
    // Takes the text between two newlines: with `at` at 10 and the next newline at 40, it copies
    // 29 characters from 11 on. On a last line without a newline the length is huge and substr
    // stops at the end of the text.
    std::istringstream line(out.substr(at + 1, out.find('\n', at + 1) - at - 1));
    std::vector<std::string> words;
    for (std::string w; line >> w;) words.push_back(w);
    return words;
}

// --- the trace's columns -----------------------------------------------------

struct ColumnsCase {
    const char* name;
    // Also decides how the ships are placed: ELEMENTS needs a central body, so the free-space case
    // uses POS.
    bool body;
    const char* options;
    const char* extraColumns;  // after the columns every trace has
};
// GoogleTest finds this by argument-dependent lookup and prints a failing case by its name instead
// of dumping the struct's bytes.
[[maybe_unused]] void PrintTo(const ColumnsCase& c, std::ostream* out) { *out << c.name; }

const ColumnsCase kColumns[] = {
    {"FreeSpace", false, "", ""},
    {"AroundABody", true, "", ",alt"},
    {"AroundABodyRelativeToAVessel", true, "--relative-to A", ",alt,lvlh_r,lvlh_t,lvlh_n"},
};

class TraceColumns : public ::testing::TestWithParam<ColumnsCase> {};

TEST_P(TraceColumns, AppearOnlyWithABodyOrAReferenceVessel) {
    const ColumnsCase& c = GetParam();
    const std::string where = c.body ? elements(kOrbitRadius, 0, 0, 0, 0) : "POS 0 0 0";
    const ScenarioRun run = runScenario(
        environment(c.body) +
            st::scenarioText(carrier("A", where) +
                             carrier("B", c.body ? elements(kOrbitRadius, 0, 0, 0, 1) : "POS 100 0 0")),
        std::string("--until 0.1 ") + c.options);
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    // Compared whole, so an extra column fails the test just as a missing one does.
    EXPECT_EQ(firstLine(run.trace), std::string(vh::kTraceHeader) + c.extraColumns);
    const vh::TraceRead read = vh::parseTrace(run.trace, "t.csv");
    ASSERT_TRUE(read.diagnostics.empty()) << read.diagnostics.front().text();
    ASSERT_FALSE(read.rows.empty());
    EXPECT_EQ(read.rows.front().alt.has_value(), c.body);
    if (c.body) {
        // Both ships are on the same circular orbit, so the expected altitude holds whichever of
        // them comes first and at any frame.
        EXPECT_NEAR(*read.rows.front().alt, 400000.0, 1e-6);
    }
    EXPECT_EQ(read.hasLvlh, std::string(c.options).find("--relative-to") != std::string::npos);
}

// The case names become part of the test names, so they must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, TraceColumns, ::testing::ValuesIn(kColumns),
                         [](const auto& test) { return std::string(test.param.name); });

// --- LVLH offsets of known geometries ---------------------------------------

struct LvlhCase {
    const char* name;
    std::string b;    // B's ELEMENTS line; A is on a 400 km circular orbit at 30 deg inclination
    // Given to A as its argp with nu at 0; on a circular orbit only the sum of the two fixes the
    // place.
    double aAnomaly;  // A's argument of latitude [deg]
    // r points outward from the body, t forward along A's motion and n along the normal of A's
    // orbit.
    double r, t, n;   // B's expected offset from A [m]
};
[[maybe_unused]] void PrintTo(const LvlhCase& c, std::ostream* out) { *out << c.name; }

// Takes degrees and returns radians.
double degrees(double d) { return d * std::numbers::pi / 180.0; }

const double kSmall = 0.01;  // [deg]: 1.18 km along the orbit
// The offsets are straight-line components, not arcs. For 0.01 deg along the orbit, t is about
// 1181.8 m and r about -0.103 m, since the orbit curves away below A's horizontal; that dip is a
// hundred times the tolerance, so an along-the-arc answer would fail. The tilted case sits 90 deg
// past the node because two planes that differ in inclination are farthest apart there and meet at
// the node.
const LvlhCase kLvlh[] = {
    {"AheadOnTheSameOrbit", elements(kOrbitRadius, 0, 30, 0, kSmall), 0,
     kOrbitRadius*(std::cos(degrees(kSmall)) - 1), kOrbitRadius* std::sin(degrees(kSmall)), 0},
    {"BehindOnTheSameOrbit", elements(kOrbitRadius, 0, 30, 0, -kSmall), 0,
     kOrbitRadius*(std::cos(degrees(kSmall)) - 1), -kOrbitRadius* std::sin(degrees(kSmall)), 0},
    {"HundredMetresAbove", elements(kOrbitRadius + 100, 0, 30, 0, 0), 0, 100, 0, 0},
    // Both a quarter orbit past the node, B's plane tilted by kSmall more.
    {"OnATiltedPlane", elements(kOrbitRadius, 0, 30 + kSmall, 90, 0), 90,
     kOrbitRadius*(std::cos(degrees(kSmall)) - 1), 0, kOrbitRadius* std::sin(degrees(kSmall))},
};

class LvlhOffsets : public ::testing::TestWithParam<LvlhCase> {};

TEST_P(LvlhOffsets, AreTheSeparationInTheReferenceVesselsFrame) {
    const LvlhCase& c = GetParam();
    const std::string ships = carrier("A", elements(kOrbitRadius, 0, 30, c.aAnomaly, 0)) + carrier("B", c.b);
    const ScenarioRun run =
        runScenario(environment(true) + st::scenarioText(ships), "--until 0.02 --relative-to A");
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    const vh::TraceRead read = vh::parseTrace(run.trace, "t.csv");
    ASSERT_TRUE(read.diagnostics.empty()) << read.diagnostics.front().text();
    ASSERT_GE(read.rows.size(), 2u);
    // Only the first traced frame is compared. A ship 100 m higher falls back by about 0.17 m/s,
    // over 3 mm in one frame, which is already more than the tolerance allows.
    const vh::TraceRow& a = read.rows[0];
    const vh::TraceRow& b = read.rows[1];
    ASSERT_EQ(b.vessel, "B");
    ASSERT_TRUE(a.lvlh && b.lvlh);
    // Exactly zero is expected, with no tolerance.
    EXPECT_TRUE(vh::length(*a.lvlh) == 0.0) << "the reference sits at its own origin";
    EXPECT_NEAR(b.lvlh->x, c.r, 1e-3);
    EXPECT_NEAR(b.lvlh->y, c.t, 1e-3);
    EXPECT_NEAR(b.lvlh->z, c.n, 1e-3);
}

INSTANTIATE_TEST_SUITE_P(Cases, LvlhOffsets, ::testing::ValuesIn(kLvlh),
                         [](const auto& test) { return std::string(test.param.name); });

// --- the summary's orbits ----------------------------------------------------

struct OrbitCase {
    const char* name;
    // For an open orbit a is negative and e above 1, as the hyperbolic case has it.
    double a, e, i;  // [m], 1, [deg]; at periapsis
};
[[maybe_unused]] void PrintTo(const OrbitCase& c, std::ostream* out) { *out << c.name; }

const OrbitCase kOrbits[] = {
    {"Circular400km", kOrbitRadius, 0.0, 51.6},
    {"Elliptic", 8000000.0, 0.1, 98.0},
    {"Hyperbolic", -20000000.0, 1.5, 10.0},
};

class OrbitAtTheEnd : public ::testing::TestWithParam<OrbitCase> {};

TEST_P(OrbitAtTheEnd, GivesAltitudeApsidesEccentricityInclinationAndPeriod) {
    const OrbitCase& c = GetParam();
    const ScenarioRun run =
        runScenario(environment(true) + st::scenarioText(carrier("A", elements(c.a, c.e, c.i, 0, 0))),
                    "--until 0.02", false);
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_NE(
        run.result.out.find("orbit at the end  altitude [km]  periapsis [km]  apoapsis [km]  eccentricity  "
                            "inclination [deg]  period [min]"),
        std::string::npos)
        << run.result.out;
    // Seven words: the name, then altitude, periapsis, apoapsis, eccentricity, inclination and
    // period as 1 to 6, in the heading's order.
    const std::vector<std::string> row = summaryRow(run.result.out, "A", "orbit at the end");
    ASSERT_EQ(row.size(), 7u) << run.result.out;
    // Holds for open orbits too, as both factors turn negative: -20000000 * (1 - 1.5) is 10000000
    // m, an altitude of 3629 km.
    const double periapsis = c.a * (1 - c.e);
    // The ship has left periapsis by a frame at most, which raises it by about a millimetre or
    // less, far inside the 2 m allowed here.
    EXPECT_NEAR(std::stod(row[1]), (periapsis - kEarthRadius) / 1000, 0.002) << "it starts at periapsis";
    EXPECT_NEAR(std::stod(row[2]), (periapsis - kEarthRadius) / 1000, 0.002);
    EXPECT_NEAR(std::stod(row[4]), c.e, 2e-6);
    EXPECT_NEAR(std::stod(row[5]), c.i, 0.001);
    // The branch comes before any conversion of columns 3 and 6: std::stod throws on the "-" an
    // open orbit shows there.
    if (c.e < 1) {
        EXPECT_NEAR(std::stod(row[3]), (c.a * (1 + c.e) - kEarthRadius) / 1000, 0.002);
        EXPECT_NEAR(std::stod(row[6]), 2 * std::numbers::pi * std::sqrt(c.a * c.a * c.a / kEarthGm) / 60,
                    0.001);
    } else {
        EXPECT_EQ(row[3], "-") << "an open orbit has no apoapsis";
        EXPECT_EQ(row[6], "-") << "nor a period";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, OrbitAtTheEnd, ::testing::ValuesIn(kOrbits),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(OrbitAtTheEnd, AFreeSpaceRunHasNoOrbitLines) {
    const st::HostRun run = st::runHost("run --until 2");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.find("orbit"), std::string::npos) << run.out;
}

// --- closest approaches ------------------------------------------------------

// The smallest distance from the reference in the trace's frames after
// `vessel` last rode in one assembly with it (the ends of their chains of
// parents the same): what the summary must say, taken independently.
struct Closest {
    // Infinity means no frame apart has been seen yet; the caller checks for a finite value to
    // know that the vessel did part.
    double distance = INFINITY;
    double time = 0.0;
};
// Walks the rows one frame at a time, a frame being a run of neighbouring rows with equal t. Every
// frame in which the two share a root clears the result, so what is left at the end covers only
// the time since they last parted.
Closest closestInTrace(const vh::TraceRead& read, const std::string& reference, const std::string& vessel) {
    Closest closest;
    for (std::size_t begin = 0; begin < read.rows.size();) {
        std::map<std::string, std::string> parents;
        std::size_t end = begin;
        for (; end < read.rows.size() && read.rows[end].t == read.rows[begin].t; ++end)
            parents[read.rows[end].vessel] = read.rows[end].parent;
        // Follows parents up to the vessel that rides on nothing. With D1 and D2 on C, all three
        // give C; once D1 is released it gives D1. A name with no row in the frame gets an empty
        // parent from operator[] and so counts as its own root.
        auto root = [&](std::string name) {
            while (!parents[name].empty()) name = parents[name];
            return name;
        };
        const bool with = root(vessel) == root(reference);
        for (std::size_t i = begin; i < end; ++i) {
            const vh::TraceRow& row = read.rows[i];
            if (row.vessel != vessel || !row.lvlh) continue;
            // Clearing here, not just skipping, drops approaches from before a vessel joined the
            // assembly. The strict comparison below keeps the earliest of equally close frames.
            if (with) closest = {};
            else if (const double d = vh::length(*row.lvlh); d < closest.distance) closest = {d, row.t};
        }
        begin = end;
    }
    return closest;
}

struct ApproachCase {
    const char* name;
    const char* options;
    const char* events;
    const char* reference;
    std::vector<std::string> parted;  // each with a closest approach
    const char* neverApart;           // or nullptr
};
[[maybe_unused]] void PrintTo(const ApproachCase& c, std::ostream* out) { *out << c.name; }

// C carries D1 and D2 and flies beside F.
const ApproachCase kApproaches[] = {
    {"EveryFrame", "--until 3", "  1 KEY C 1\n", "C", {"D1", "F"}, "D2"},
    {"ThinnedTrace", "--until 3 --trace-every 7", "  1 KEY C 1\n", "C", {"D1", "F"}, "D2"},
    {"ReleasedLaterThinnedOtherwise", "--until 3.5 --trace-every 4", "  2 KEY C 1\n", "C", {"D1", "F"}, "D2"},
    // Seen from a dome, its carrier and the dome beside it part from it
    // when it is released, not before.
    {"FromADome", "--until 3", "  1 KEY C 1\n", "D1", {"C", "D2", "F"}, nullptr},
    {"FromADomeNeverReleased", "--until 3", "  1 KEY C 1\n", "D2", {"D1", "F"}, "C"},
};

class ClosestApproach : public ::testing::TestWithParam<ApproachCase> {};

TEST_P(ClosestApproach, IsTakenFromTheTracedFramesAfterTheVesselLastLeft) {
    const ApproachCase& c = GetParam();
    // Key 1 makes C release D1, the dome on its first mount, while D2 stays on. F flies 0.02 deg
    // ahead on the same orbit, about 2.4 km, and never belongs to the assembly, so its closest
    // approach counts from the first traced frame.
    const std::string ships = carrier("C", elements(kOrbitRadius, 0, 51.6, 0, 0)) +
                              "D1:TSDome1\n  ATTACHED 0:0,C\nEND\nD2:TSDome2\n  ATTACHED 0:1,C\nEND\n" +
                              carrier("F", elements(kOrbitRadius, 0, 51.6, 0, 0.02));
    const ScenarioRun run = runScenario(environment(true) + st::scenarioText(ships, c.events),
                                        std::string(c.options) + " --relative-to " + c.reference);
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    const vh::TraceRead read = vh::parseTrace(run.trace, "t.csv");
    ASSERT_TRUE(read.diagnostics.empty()) << read.diagnostics.front().text();
    const std::string after = std::string("after leaving ") + c.reference;
    for (const std::string& vessel : c.parted) {
        SCOPED_TRACE(vessel);
        // Taken from the trace as written, thinned or not, so the summary must choose among the
        // traced frames and not among all frames flown.
        const Closest expected = closestInTrace(read, c.reference, vessel);
        ASSERT_TRUE(std::isfinite(expected.distance));
        const std::vector<std::string> row = summaryRow(run.result.out, vessel, after);
        ASSERT_EQ(row.size(), 3u) << run.result.out;
        // Compared as text at the summary's own precision, one decimal for the distance and two
        // for the time, so a neighbouring frame that rounds differently is caught.
        EXPECT_EQ(row[1], vh::text::fixed(expected.distance, 1)) << run.result.out;
        EXPECT_EQ(row[2], vh::text::fixed(expected.time, 2)) << run.result.out;
        // The picture rings the same frame.
        const auto picture = vh::relativePicture(read.rows);
        ASSERT_TRUE(picture.has_value());
        EXPECT_EQ(picture->reference, c.reference);
        const auto path = std::find_if(picture->paths.begin(), picture->paths.end(),
                                       [&](const vh::RelativePath& p) { return p.vessel == vessel; });
        ASSERT_NE(path, picture->paths.end());
        ASSERT_TRUE(path->closest.has_value());
        // Exact equality is right here, as both times are copied from the same parsed rows.
        EXPECT_EQ(path->closest->t, expected.time);
    }
    if (c.neverApart != nullptr) {
        // The sentence "D2 never apart from C" takes the place of the figures and is split into
        // words like any other row.
        const std::vector<std::string> row = summaryRow(run.result.out, c.neverApart, after);
        EXPECT_EQ(row, (std::vector<std::string>{c.neverApart, "never", "apart", "from", c.reference}))
            << run.result.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ClosestApproach, ::testing::ValuesIn(kApproaches),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(RelativePlot, DrawsTheRelativePathsOfATraceMadeWithRelativeTo) {
    if (std::system("command -v gnuplot >/dev/null 2>&1") != 0) GTEST_SKIP() << "gnuplot is not installed";
    st::TempDir dir;
    const auto trace = dir / "t.csv";
    const auto picture = dir / "p.png";
    const st::HostRun run =
        st::runHost("run '" + st::sourcePath("scenarios/jettison-in-orbit.scn") +
                    "' --until 20 --relative-to Tamsorel --trace-every 10 --trace '" + trace.string() + "'");
    ASSERT_EQ(run.status, 0) << run.err;
    const st::HostRun plot = st::runHost("plot '" + trace.string() + "' -o '" + picture.string() + "'");
    ASSERT_EQ(plot.status, 0) << plot.err;
    EXPECT_EQ(plot.out, "wrote " + picture.string() + " (6 vessels seen from Tamsorel)\n");
    // These eight bytes are the signature that opens every PNG file; what the picture shows is not
    // checked.
    EXPECT_EQ(st::readFile(picture).substr(0, 8), "\x89PNG\r\n\x1a\n");
}

// --- refusals ----------------------------------------------------------------

struct RefusalCase {
    const char* name;
    bool body;
    const char* reference;
    // A part of the expected error text; it names s.scn, the file name runScenario gives every
    // scenario.
    const char* message;
};
[[maybe_unused]] void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

// Each case has one thing wrong: the first has a body but no such vessel, the second has the
// vessel but no body.
const RefusalCase kRefusals[] = {
    {"AnUnknownVessel", true, "Nobody", "s.scn has no vessel Nobody"},
    {"NoCentralBody", false, "A", "s.scn has no central body (CENTRAL_BODY)"},
};

class RelativeToRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RelativeToRefusal, ExitsWithTwoBeforeAnythingRuns) {
    const RefusalCase& c = GetParam();
    const ScenarioRun run = runScenario(
        environment(c.body) +
            st::scenarioText(carrier("A", c.body ? elements(kOrbitRadius, 0, 0, 0, 0) : "POS 0 0 0")),
        std::string("--relative-to ") + c.reference);
    EXPECT_EQ(run.result.status, 2);
    EXPECT_NE(run.result.err.find(c.message), std::string::npos) << run.result.err;
    EXPECT_EQ(run.result.out, "") << "nothing ran";
    // runScenario asked for a trace here, so an empty string means the host made no file or left
    // it empty.
    EXPECT_EQ(run.trace, "") << "the trace is not written";
}

INSTANTIATE_TEST_SUITE_P(Cases, RelativeToRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
