// The jettison demo end to end through the real modules, and the run and
// plot commands of the built vessel-host.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

#include <nlohmann/json.hpp>

#include "host/alloc/alloc_counter.h"
#include "host/sim/demo_scenario.h"
#include "host/sim/jettison_plot.h"
#include "host/sim/output.h"
#include "host/sim/run_log.h"
#include "host/sim/text.h"
#include "host/sim/trace.h"
#include "tests/sim_support.h"

namespace {

using st::World;
using vh::operator-;

// Checks the jettison demo at two levels: in process, stepping a World frame by frame with an
// observer attached, and from outside, running the host program and judging its exit status, its
// two output streams and the files it writes. The run tests pass those files on: a saved scenario
// is run again, a trace is parsed or plotted, and event lines are read back. The expected numbers
// share one timeline, in which key i frees dome Di at i seconds, its flare steps up 5.6, 6.4 and
// 7.2 s later, and it is deleted after 8 s. Editing the demo scenario therefore shifts
// expectations throughout.
constexpr double kFrame = 0.02;

// Follows each dome through the demo: release, flare stages, distance from
// the carrier, deletion.
class JettisonWatch : public vh::HostObserver, public vh::SimulationListener {
public:
    explicit JettisonWatch(World& w) : world(w) {}

    // A time of -1 means the event has not been seen; demo times start at 0, so no real time can
    // be mistaken for it.
    struct Dome {
        double released = -1.0;
        double deleted = -1.0;
        std::map<double, double> flareFrom;  // level -> first frame time it held
        double lastDistance = -1.0;
        int frames = 0;
        bool distanceShrank = false;
    };
    // Keyed by name because an entry must outlast its vessel: the test reads it after the dome is
    // gone. Entries appear only through the detached and deleting callbacks, so the carrier never
    // gets one.
    std::map<std::string, Dome> domes;

    void detached(vh::VesselId child, vh::VesselId, std::uint32_t) override {
        domes[world.host->record(child).name].released = world.sim->time();
    }
    // The record must still be readable when this is called, since the name is taken from it.
    void deleting(vh::VesselId vessel) override {
        domes[world.host->record(vessel).name].deleted = world.sim->time();
    }
    void stageDone(vh::Stage stage) override {
        // Sampling after one stage only gives a single sample per frame, so the frame count can be
        // compared with a flight time. It also measures both positions at the same point of the
        // frame.
        if (stage != vh::Stage::integration) return;
        const vh::VesselRecord& carrier = world.vessel("Tamsorel");
        for (auto& [name, dome] : domes) {
            // Deleted domes stay in the map, so each must be looked up again before its record is
            // used.
            if (dome.released < 0.0 || !world.has(name)) continue;
            const vh::VesselRecord& r = world.vessel(name);
            const double level = r.levels[2];
            // Only the first frame at a level is kept, and the map compares doubles exactly. A
            // flare that reached 0.2500001 instead of 0.25 would be missing from the later lookup
            // rather than nearly right.
            if (!dome.flareFrom.contains(level)) dome.flareFrom[level] = world.sim->time();
            const double distance = vh::length(r.body().pos - carrier.body().pos);
            // Written as a negated comparison so that an unchanged distance, or a NaN, counts as a
            // failure too. The first sample has no predecessor and is skipped.
            if (dome.frames > 0 && !(distance > dome.lastDistance)) dome.distanceShrank = true;
            dome.lastDistance = distance;
            ++dome.frames;
        }
    }

private:
    World& world;
};

// For D3 the expected times are: release at 3 s, flare 0.25 at 8.6 s, 0.5 at 9.4 s, 0.9 at 10.2 s,
// deletion at 11 s. The loop also stops at 60 s, so a demo that never finishes fails the test
// instead of hanging it.
TEST(JettisonDemo, EveryDomeFlaresInStagesAndIsDeletedEightSecondsAfterItsRelease) {
    World world = st::loadWorld(vh::kDemoScenario);
    JettisonWatch watch(world);
    world.host->setObserver(&watch);
    world.sim->setListener(&watch);
    while (!world.sim->finished() && world.sim->time() < 60.0) world.sim->step();
    // The watch is declared after the world and so is destroyed before it; the host must not keep
    // a pointer to it while the world is torn down.
    world.host->setObserver(nullptr);

    EXPECT_TRUE(world.sim->finished());
    ASSERT_EQ(world.host->vessels().size(), 1u);
    EXPECT_TRUE(world.has("Tamsorel"));
    // Checked before the loop because operator[] would quietly insert an empty entry for a missing
    // name.
    ASSERT_EQ(watch.domes.size(), 6u);
    for (int i = 1; i <= 6; ++i) {
        const std::string name = "D" + std::to_string(i);
        SCOPED_TRACE(name);
        const JettisonWatch::Dome& dome = watch.domes[name];
        // The release has to fall on the very frame of the key press, so the tolerance covers
        // rounding only. The later times come from a countdown and may be off by one frame.
        EXPECT_NEAR(dome.released, i, 1e-9) << "key " << i << " is pressed at t = " << i << " s";
        ASSERT_GE(dome.deleted, 0.0);
        EXPECT_NEAR(dome.deleted - dome.released, 8.0, kFrame + 1e-9);
        const std::pair<double, double> stages[] = {{0.25, 5.6}, {0.5, 6.4}, {0.9, 7.2}};
        for (const auto& [level, after] : stages) {
            ASSERT_TRUE(dome.flareFrom.contains(level)) << "flare " << level;
            EXPECT_NEAR(dome.flareFrom.at(level) - dome.released, after, kFrame + 1e-9) << "flare " << level;
        }
        // Eight seconds of 0.02 s frames make about 400 samples. The lower bound proves that the
        // distance was followed for practically the whole flight, without which the next check
        // would mean little.
        EXPECT_GT(dome.frames, 390);
        EXPECT_FALSE(dome.distanceShrank) << "the distance from the carrier grows in every frame";
    }
}

// The comparison is byte for byte, line ends included, so a change to either text has to be made
// in the other as well.
TEST(JettisonDemo, TheBuiltInDemoIsTheShippedScenario) {
    EXPECT_EQ(std::string(vh::kDemoScenario), st::readFile(st::sourcePath("scenarios/jettison.scn")));
}

TEST(JettisonDemo, TheSameScenarioGivesTheSameTrajectoryBitForBit) {
    World first = st::loadWorld(vh::kDemoScenario);
    World second = st::loadWorld(vh::kDemoScenario);
    while (!first.sim->finished()) {
        first.sim->step();
        second.sim->step();
        // Compared first so that the index below is valid in both lists. Vessels are then matched
        // by position, which makes their order part of what must repeat.
        ASSERT_EQ(first.host->vessels().size(), second.host->vessels().size());
        for (std::size_t i = 0; i < first.host->vessels().size(); ++i) {
            const vh::Body& a = first.host->record(first.host->vessels()[i]).body();
            const vh::Body& b = second.host->record(second.host->vessels()[i]).body();
            // Comparing bytes is stricter than comparing values: it tells 0.0 from -0.0. It would
            // also compare padding, so a new field that leaves a gap in Body could make equal
            // states differ here.
            ASSERT_EQ(0, std::memcmp(&a, &b, sizeof(vh::Body))) << "frame " << first.sim->frames();
        }
    }
    EXPECT_TRUE(second.sim->finished());
}

// --- the run command -------------------------------------------------------

// Compares with a golden file; VESSEL_UPDATE_GOLDEN=1 rewrites it instead.
void expectGolden(const std::string& actual, const std::string& golden) {
    const std::string path = st::sourcePath("tests/golden/" + golden);
    // Only the presence of the variable counts, so any value triggers the rewrite. Nothing is
    // compared in that case and the calling test goes on.
    if (std::getenv("VESSEL_UPDATE_GOLDEN") != nullptr) {
        st::writeFile(path, actual);
        return;
    }
    EXPECT_EQ(actual, st::readFile(path)) << "differs from " << path
                                          << " (VESSEL_UPDATE_GOLDEN=1 rewrites it after a deliberate change)";
}

TEST(RunCommand, PrintsTheDemoLogAndSummaryAsTheGoldenFileHasThem) {
    const st::HostRun builtIn = st::runHost("run");
    EXPECT_EQ(builtIn.status, 0) << builtIn.err;
    EXPECT_EQ(builtIn.err, "");
    expectGolden(builtIn.out, "run_jettison.txt");

    // The shipped file gives the same run; only its name in the first line differs.
    const std::string file = st::sourcePath("scenarios/jettison.scn");
    st::HostRun shipped = st::runHost("run '" + file + "'");
    EXPECT_EQ(shipped.status, 0) << shipped.err;
    // Only the first occurrence of the path is replaced. If the log named the file a second time,
    // the comparison with the built-in run would fail.
    const std::size_t at = shipped.out.find(file);
    ASSERT_NE(at, std::string::npos);
    shipped.out.replace(at, file.size(), vh::kDemoScenarioName);
    EXPECT_EQ(shipped.out, builtIn.out);
}

TEST(RunCommand, InspectOfTheCarrierMatchesItsGoldenFile) {
    const st::HostRun inspect = st::runHost("inspect Tamsorel");
    EXPECT_EQ(inspect.status, 0) << inspect.err;
    expectGolden(inspect.out, "inspect_tamsorel.txt");
}

TEST(RunCommand, WritesEveryEventAsOneJsonObjectPerLine) {
    st::TempDir dir;
    const st::HostRun run = st::runHost("run --events '" + (dir / "events.jsonl").string() + "'");
    ASSERT_EQ(run.status, 0) << run.err;
    std::istringstream lines(st::readFile(dir / "events.jsonl"));
    std::map<std::string, int> counts;
    std::string line;
    while (std::getline(lines, line)) {
        // {"t":NUMBER,"vessel":"NAME","event":"KIND"...}
        ASSERT_EQ(line.rfind("{\"t\":", 0), 0u) << line;
        ASSERT_EQ(line.back(), '}') << line;
        const std::size_t vessel = line.find(",\"vessel\":\"");
        // The search text begins with the quote that closes the vessel name, so a match also shows
        // that the event field follows the name directly.
        const std::size_t event = line.find("\",\"event\":\"");
        ASSERT_NE(vessel, std::string::npos) << line;
        ASSERT_NE(event, std::string::npos) << line;
        // The number starts after the 5 characters that open the line and ends at the comma before
        // the vessel field. With t = 7.14 that comma is at index 9, leaving 4 characters.
        EXPECT_TRUE(vh::text::parseNumber(std::string_view(line).substr(5, vessel - 5))) << line;
        // 11 is the length of the text searched for above, so this is the first character of the
        // kind.
        const std::size_t kindAt = event + 11;
        const std::string kind = line.substr(kindAt, line.find('"', kindAt) - kindAt);
        ++counts[kind];
        if (kind == "key") {
            EXPECT_NE(line.find(R"("down":)"), std::string::npos) << line;
            EXPECT_NE(line.find(R"("consumed":)"), std::string::npos) << line;
        }
        if (kind == "detached") {
            EXPECT_NE(line.find(R"("parent":"Tamsorel","point":)"), std::string::npos) << line;
        }
        if (kind == "level") {
            EXPECT_NE(line.find(R"("thruster":)"), std::string::npos) << line;
        }
    }
    // The carrier and its six domes. The counts below follow from one release and one deletion per
    // dome.
    EXPECT_EQ(counts["created"], 7);
    EXPECT_EQ(counts["attached"], 6);
    EXPECT_EQ(counts["key"], 12);  // six presses, down and up
    EXPECT_EQ(counts["detached"], 6);
    EXPECT_EQ(counts["deletion-requested"], 6);
    EXPECT_EQ(counts["deleted"], 6);
    // A lower bound, because the carrier's strobe adds level events to those of the domes.
    EXPECT_GT(counts["level"], 6 * 5);
    // Shows that the file ends with a line end. After a complete last line the failing getline
    // clears the string first; after an unterminated one it fails at once and leaves the old text
    // in place.
    EXPECT_EQ(line, "");
}

TEST(RunCommand, NamesThatAreNotUtf8OrHoldControlBytesStillGiveValidJsonLines) {
    // A vessel's name is whatever bytes its file holds.
    st::TempDir dir;
    const auto file = dir / "names.scn";
    st::writeFile(file, st::scenarioText("C\xff\xfe:Tamsorel\nEND\nD\x01\"\\:TSDome1\n  ATTACHED 0:0,C\xff\xfe\nEND\n",
                                         "1 KEY C\xff\xfe 1\n2 END\n"));
    const st::HostRun run = st::runHost("run '" + file.string() + "' --events '" + (dir / "e.jsonl").string() + "'");
    ASSERT_EQ(run.status, 0) << run.err;
    std::istringstream lines(st::readFile(dir / "e.jsonl"));
    std::map<std::string, int> names;
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        nlohmann::json object;
        // The parser rejects invalid UTF-8 and unescaped control characters inside strings, so
        // parsing is itself the check. The names are compared after decoding.
        ASSERT_NO_THROW(object = nlohmann::json::parse(line)) << line;
        ++names[object.at("vessel").get<std::string>()];
    }
    EXPECT_GT(count, 4);
    // The name held two invalid bytes, hence two replacement characters of three bytes each.
    EXPECT_TRUE(names.contains("C\xef\xbf\xbd\xef\xbf\xbd")) << "each invalid byte becomes U+FFFD";
    EXPECT_TRUE(names.contains("D\x01\"\\")) << "control bytes and quotes are escaped, not lost";
}

TEST(RunCommand, TracesEveryNthFrameOfEveryVessel) {
    st::TempDir dir;
    const auto trace = dir / "trace.csv";
    const st::HostRun run = st::runHost("run --until 2 --trace-every 10 --trace '" + trace.string() + "'");
    ASSERT_EQ(run.status, 0) << run.err;
    const vh::TraceRead read = vh::readTrace(trace.string());
    ASSERT_TRUE(read.diagnostics.empty()) << read.diagnostics.front().text();
    // Frames 0, 10, ..., 100 (t = 2): 11 traced frames of 7 vessels.
    ASSERT_EQ(read.rows.size(), 11u * 7u);
    EXPECT_EQ(read.rows.front().vessel, "Tamsorel");
    EXPECT_EQ(read.rows.front().tanks.size(), 3u);
    EXPECT_EQ(read.rows.front().levels.size(), 26u);
    EXPECT_EQ(read.rows[1].parent, "Tamsorel");
    EXPECT_DOUBLE_EQ(read.rows.back().t, 2.0);
    // Each traced frame lists the carrier and then D1 to D6. Of 77 rows the last frame takes
    // indexes 70 to 76, so D1 is at 71, six from the end, and D6 is last.
    EXPECT_EQ(read.rows[read.rows.size() - 6].vessel, "D1");
    EXPECT_EQ(read.rows[read.rows.size() - 6].parent, "") << "released at t = 1 s";
    EXPECT_EQ(read.rows.back().parent, "Tamsorel") << "D6 still rides on its mount";
}

TEST(RunCommand, UntilAndFrameLengthChangeTheRun) {
    const st::HostRun run = st::runHost("run --until 2.5 --dt 0.01");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("250 frames of 0.01 s, t = 0.00 to 2.50 s; reached the end time"), std::string::npos)
        << run.out;
    // Keys 1 and 2 come before the end at 2.5 s and key 3 after it. The spaces are the log's
    // padding of the name column, so changing its width breaks both searches, and the negative one
    // would then pass without testing anything.
    EXPECT_NE(run.out.find("D2        released from Tamsorel"), std::string::npos);
    EXPECT_EQ(run.out.find("D3        released"), std::string::npos);
}

TEST(RunCommand, BadUsageExitsWithTwo) {
    // The bad values cover a negative number, one that is not finite, text that is no number, and
    // a zero interval.
    EXPECT_EQ(st::runHost("run --dt -1").status, 2);
    EXPECT_EQ(st::runHost("run --dt inf").status, 2);
    EXPECT_EQ(st::runHost("run --until soon").status, 2);
    EXPECT_EQ(st::runHost("run --trace-every 0").status, 2);
    const st::HostRun unwritable = st::runHost("run --trace /no/such/dir/trace.csv");
    EXPECT_EQ(unwritable.status, 2);
    EXPECT_NE(unwritable.err.find("--trace /no/such/dir/trace.csv: the folder /no/such/dir does not exist"),
              std::string::npos)
        << unwritable.err;
    // Empty output shows that the path was refused before the run printed its first line.
    EXPECT_EQ(unwritable.out, "");
}

TEST(RunCommand, ASavedRunContinuesAsTheUninterruptedOne) {
    st::TempDir dir;
    const auto saved = dir / "at3.scn";
    // At 3.5 s three domes are in flight with their countdowns running and three are still
    // mounted, so the save has to carry both states. No deletion is due before 9 s, so all six
    // fall into the resumed part.
    const st::HostRun first = st::runHost("run --until 3.5 --save '" + saved.string() + "'");
    ASSERT_EQ(first.status, 0) << first.err;
    const st::HostRun rest = st::runHost("run '" + saved.string() + "'");
    ASSERT_EQ(rest.status, 0) << rest.err;
    const st::HostRun whole = st::runHost("run");
    // Every deletion happens at the same time as in the uninterrupted run.
    const auto deletions = [](const std::string& log) {
        std::map<std::string, std::string> at;  // vessel -> time
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);) {
            const auto w = vh::text::words(line);
            // Exactly three words, time, name and "deleted", single out the deletion lines. Times
            // are kept as printed, so they are compared at the log's precision.
            if (w.size() == 3 && w[2] == "deleted") at[std::string(w[1])] = std::string(w[0]);
        }
        return at;
    };
    const auto resumed = deletions(rest.out);
    // Guards the comparison below, which two empty maps would also satisfy.
    EXPECT_EQ(resumed.size(), 6u) << rest.out;
    EXPECT_EQ(resumed, deletions(whole.out));
}

TEST(RunCommand, ASaveKeepsOnlyTheEventsThatStillApplyAndLoadsAgain) {
    st::TempDir dir;
    const auto file = dir / "late-key.scn";
    // D1 is deleted at 9 s; its key at 20 s no longer applies at 10 s.
    std::string text = vh::kDemoScenario.data();
    // Inserted just before the end of the event block, so these become its last events. The save
    // at 10 s must drop the first of them, whose vessel is gone, and keep the other two.
    text.insert(text.find("END_EVENTS"), "  20 KEY D1 K\n  30 KEY Tamsorel 1\n  40 END\n");
    st::writeFile(file, text);
    const auto saved = dir / "at10.scn";
    const st::HostRun first = st::runHost("run '" + file.string() + "' --until 10 --save '" + saved.string() + "'");
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string save = st::readFile(saved);
    EXPECT_EQ(save.find("D1:"), std::string::npos) << save;
    EXPECT_EQ(save.find("KEY D1"), std::string::npos) << "the event of a vessel that is gone:\n" << save;
    EXPECT_EQ(save.find("KEY Tamsorel 6"), std::string::npos) << "an event that ran is not saved:\n" << save;
    // Searching for both lines as one text also proves that nothing was written between them.
    // Their times stay absolute, which is why the resumed run starts at 10 s and not at 0.
    EXPECT_NE(save.find("  30 KEY Tamsorel 1\n  40 END\n"), std::string::npos) << save;
    const st::HostRun rest = st::runHost("run '" + saved.string() + "'");
    EXPECT_EQ(rest.status, 0) << rest.err;
    EXPECT_NE(rest.out.find("t = 10.00 to 40.00 s; reached the end time"), std::string::npos) << rest.out;
}

// A state that a save could not give back ends the run after the frame that
// made it: exit 1, the vessel and the time named, and the previous save kept.
struct Runaway {
    // Becomes part of the test's name, so it must be unique in the table and use only letters,
    // digits and underscores.
    const char* name;
    const char* scenario;
    // Searched for within the error output, so it can be just the telling part of the message.
    const char* message;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Runaway;
// otherwise the parameter would be printed as raw bytes.
void PrintTo(const Runaway& r, std::ostream* out) { *out << r.name; }
// In the light-speed row each frame covers about 2.998e17 m: three frames stay below 1e18 m and
// the fourth, starting at 3e9 s, reaches about 1.2e18 m, so messages give a frame's start time.
// The position limit applies per coordinate, since Base at 1e18 on all three axes is accepted and
// only its rider is reported. Doubles near 1e18 are 128 apart, so a mount offset too small to
// survive rounding would not push the rider over. In the main engine row only 458 m/s are left, to
// be gained within a frame of 100000 s.
const Runaway kRunaways[] = {
    {"ForceBeyondADouble",
     "BEGIN_SHIPS\nCalm:Tamsorel\nEND\nWild:Runaway\nEND\nEND_SHIPS\nBEGIN_EVENTS\n  100 END\nEND_EVENTS\n",
     "the position of vessel \"Wild\" is no longer finite after the frame at t = 0 s"},
    {"PositionPast1e18mAtLightSpeedInFramesOf1e9s",
     "BEGIN_ENVIRONMENT\n  FRAME_LENGTH 1e9\nEND_ENVIRONMENT\n"
     "BEGIN_SHIPS\nWild:Tamsorel\n  VEL 299792458 0 0\nEND\nEND_SHIPS\nBEGIN_EVENTS\n  1e11 END\nEND_EVENTS\n",
     "the run failed at t = 3000000000 s: the position of vessel \"Wild\" is beyond the 1e18 m a scenario holds after "
     "the frame at t = 3000000000 s"},
    {"VelocityPastLightSpeedWithTheMainEngineAtFull",
     "BEGIN_ENVIRONMENT\n  FRAME_LENGTH 100000\nEND_ENVIRONMENT\n"
     "BEGIN_SHIPS\nWild:Tamsorel\n  VEL 0 0 299792000\nEND\nEND_SHIPS\n"
     "BEGIN_EVENTS\n  0 THGROUP Wild THGROUP_MAIN 1\n  1e8 END\nEND_EVENTS\n",
     "the velocity of vessel \"Wild\" is beyond the 299792458 m/s a scenario holds after the frame at t = 0 s"},
    // Nothing moves: the attachment alone puts the dome past the limit.
    {"ChildAtRestPlacedPast1e18mByItsAttachment",
     "BEGIN_SHIPS\nBase:Tamsorel\n  POS 1e18 1e18 1e18\nEND\nHanger:TSDome1\n  ATTACHED 0:0,Base\nEND\nEND_SHIPS\n"
     "BEGIN_EVENTS\n  1 END\nEND_EVENTS\n",
     "the position of vessel \"Hanger\" is beyond the 1e18 m a scenario holds after the frame at t = 0 s"},
    // The root stays within its limits, moving; its rider, carried on it, does not.
    {"RiderCarriedPast1e18mInOrbit",
     "BEGIN_ENVIRONMENT\n  CENTRAL_BODY Earth\nEND_ENVIRONMENT\n"
     "BEGIN_SHIPS\nBase:Tamsorel\n  POS 1e18 1e18 1e18\nEND\nHanger:TSDome1\n  ATTACHED 0:0,Base\nEND\nEND_SHIPS\n"
     "BEGIN_EVENTS\n  1 END\nEND_EVENTS\n",
     "the position of vessel \"Hanger\" is beyond the 1e18 m a scenario holds after the frame at t = 0 s"},
    {"RiderSpunPastLightSpeedByItsRoot",
     "BEGIN_SHIPS\nBase:Tamsorel\n  VEL 299792400 0 0\n  VROT 0 11.4591559 0\nEND\n"
     "Hanger:TSDome1\n  ATTACHED 0:0,Base\nEND\nEND_SHIPS\nBEGIN_EVENTS\n  1 END\nEND_EVENTS\n",
     "the velocity of vessel \"Hanger\" is beyond the 299792458 m/s a scenario holds after the frame at t = 0 s"},
};

class RunawayRun : public ::testing::TestWithParam<Runaway> {};

TEST_P(RunawayRun, EndsTheRunWithExitOneAndLeavesThePreviousSave) {
    st::TempDir dir;
    const auto file = dir / "runaway.scn";
    st::writeFile(file, GetParam().scenario);
    const auto saved = dir / "saved.scn";
    // The marker is no scenario at all, so reading it back unchanged shows that the file was
    // neither rewritten nor emptied.
    st::writeFile(saved, "the previous save\n");
    const st::HostRun run = st::runHost("run '" + file.string() + "' --modules '" + vt::kTestModuleDir +
                                        "' --save '" + saved.string() + "'");
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("not saved"), std::string::npos) << run.err;
    EXPECT_EQ(st::readFile(saved), "the previous save\n") << "a save that would not load is never written";
}

INSTANTIATE_TEST_SUITE_P(States, RunawayRun, ::testing::ValuesIn(kRunaways),
                         [](const auto& test) { return std::string(test.param.name); });

// --- the plot command --------------------------------------------------------

bool gnuplotInstalled() { return std::system("command -v gnuplot >/dev/null 2>&1") == 0; }

TEST(PlotCommand, DrawsThePictureOfADemoTrace) {
    if (!gnuplotInstalled()) GTEST_SKIP() << "gnuplot is not installed";
    st::TempDir dir;
    const auto trace = dir / "trace.csv";
    const auto picture = dir / "jettison.png";
    ASSERT_EQ(st::runHost("run --trace '" + trace.string() + "'").status, 0);
    const st::HostRun plot = st::runHost("plot '" + trace.string() + "' -o '" + picture.string() + "'");
    ASSERT_EQ(plot.status, 0) << plot.err;
    // The eight bytes with which every PNG file begins.
    EXPECT_EQ(st::readFile(picture).substr(0, 8), "\x89PNG\r\n\x1a\n");
    // After a successful plot, no file with the temporary marker in its name may be left in the
    // folder.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
}

TEST(PlotCommand, SaysSoWhenGnuplotIsMissing) {
    st::TempDir dir;
    const auto trace = dir / "trace.csv";
    ASSERT_EQ(st::runHost("run --until 2 --trace '" + trace.string() + "'").status, 0);
    // The search path holds only the temporary folder, where there is no gnuplot, so the result
    // does not depend on what the machine has installed.
    const st::HostRun plot =
        st::runHost("plot '" + trace.string() + "' -o '" + (dir / "x.png").string() + "'",
                    "PATH='" + dir.path().string() + "'");
    EXPECT_EQ(plot.status, 1);
    EXPECT_NE(plot.err.find("gnuplot was not found"), std::string::npos) << plot.err;
    EXPECT_NE(plot.err.find("gnuplot-nox"), std::string::npos) << plot.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "x.png"));
}

TEST(PlotCommand, FollowsEachReleasedVesselFromItsRelease) {
    const std::string trace = std::string(vh::kTraceHeader) +
                              "\n0,C,,0,0,0,0,0,0,10,1,0\n"
                              "0,A,C,0,1,0,0,0,0,5,15;1,0;0;0\n"
                              "1,C,,0,0,0,0,0,0,10,1,0\n"
                              "1,A,,0,3,4,0,0,0,5,14;1,0;0;0.25\n"
                              "2,C,,0,0,0,0,0,0,10,1,0\n"
                              "2,A,,0,6,8,0,0,0,5,13;1,0;0;0.5\n";
    const vh::TraceRead read = vh::parseTrace(trace, "t.csv");
    ASSERT_TRUE(read.diagnostics.empty());
    // Arguments 0 and 2 select the tank and the thruster to follow: for A the first tank value
    // falls from 15 to 13 and the third level rises to 0.5. C never has a parent, so it yields no
    // series.
    const auto series = vh::jettisonSeries(read.rows, 0, 2);
    ASSERT_EQ(series.size(), 1u);
    EXPECT_EQ(series[0].vessel, "A");
    EXPECT_EQ(series[0].releasedFrom, "C");
    // The release counts from the last row in which A still had a parent, t = 0, and not from the
    // first free row at t = 1. That leaves two samples, the later one 2 s after release at (6, 8,
    // 0), which is 10 from C.
    EXPECT_EQ(series[0].released, 0.0);
    ASSERT_EQ(series[0].samples.size(), 2u);
    EXPECT_EQ(series[0].samples[1].sinceRelease, 2.0);
    EXPECT_EQ(series[0].samples[1].tankMass, 13.0);
    EXPECT_EQ(series[0].samples[1].level, 0.5);
    EXPECT_EQ(series[0].samples[1].distance, 10.0);

    const vh::TraceRead bad = vh::parseTrace(std::string(vh::kTraceHeader) + "\n0,C,,0,0\n", "t.csv");
    ASSERT_EQ(bad.diagnostics.size(), 1u);
    EXPECT_EQ(bad.diagnostics[0].text().rfind("t.csv:2: ", 0), 0u) << bad.diagnostics[0].text();
}

// The run command's frames allocate nothing, its event log included: the log
// installed as the command installs it (readable lines and JSON Lines, each
// to an output stream, held during the load), over windows of steady frames
// in which the carrier's strobe and the domes' flares change level.
TEST(RunCommand, SteadyFramesWithTheEventLogAllocateNothing) {
    if (!vh::alloc::counting()) GTEST_SKIP() << "this build does not count allocations";
    st::TempDir dir;
    vh::OutputStream textOut(vh::OutputTarget{(dir / "run.log").string(), ""});
    vh::OutputStream jsonOut(vh::OutputTarget{(dir / "events.jsonl").string(), "--events"});
    vh::HostOptions options;
    options.moduleDirectories = {vt::kShippedModuleDir};
    vh::Host host(options);
    vh::ScenarioParse parsed = vh::parseScenario(vh::kDemoScenario, vh::kDemoScenarioName);
    ASSERT_TRUE(parsed.ok());
    const vh::Scenario& scenario = parsed.scenario;
    vh::RunLog log(host, textOut.stream(), scenario.environment.frameLength);
    // The log observes the load before the simulation exists to serve as its clock, so the start
    // time and the name width are set beforehand.
    log.setStartTime(scenario.environment.startTime);
    log.setNameWidth(8);  // "Tamsorel", the longest name
    log.hold();
    host.setObserver(&log);
    ASSERT_TRUE(vh::loadScenario(host, scenario).empty());
    log.setJson(&jsonOut.stream());
    log.release();
    vh::Simulation sim(host, scenario.environment, scenario.events);
    log.setClock(sim);
    sim.setListener(&log);

    struct Window {
        double from;
        double to;
        const char* what;
    };
    // No vessel is released or deleted inside a window; each holds level lines.
    const Window windows[] = {
        {1.02, 1.98, "one dome in flight, the strobe going off at 1.08 s"},
        {6.02, 8.98, "every dome in flight, strobe and flare stages changing"},
        {9.02, 9.98, "after the first deletion"},
    };
    // Frames leading up to a window are stepped before the counter is read and may allocate. The
    // 1e-9 slack keeps accumulated rounding from adding a frame; the first window is 48 frames,
    // the second 148.
    for (const Window& w : windows) {
        while (sim.time() < w.from - 1e-9) sim.step();
        const std::uint64_t before = vh::alloc::allocations();
        while (sim.time() < w.to - 1e-9) sim.step();
        EXPECT_EQ(vh::alloc::allocations() - before, 0u) << w.what;
    }
    // The log is destroyed before the host, so the host has to let go of it first.
    host.setObserver(nullptr);
    textOut.commit();
    jsonOut.commit();
    // The windows did log: the lines are there, as the golden log has them.
    const std::string text = st::readFile(dir / "run.log");
    EXPECT_NE(text.find("      1.08  Tamsorel  thrusters 0, 1 level 0.5 -> 0\n"), std::string::npos);
    // D3 was released at 3 s, and its first flare stage comes 5.6 s later.
    EXPECT_NE(text.find("      8.60  D3        thruster 2 level 0 -> 0.25\n"), std::string::npos);
    EXPECT_NE(st::readFile(dir / "events.jsonl")
                  .find(R"({"t":7.14,"vessel":"Tamsorel","event":"level","thruster":1,"level":0,"previous":0.5})"),
              std::string::npos);
}

}  // namespace
