// Scenario files: reading, the errors a bad file gets, loading into the host
// through the real modules, saving, and the atomic replacement of a file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include <algorithm>
#include <cmath>
#include <csignal>

#include "frame/host/keys.h"
#include "host/sim/atomic_file.h"
#include "host/sim/demo_scenario.h"
#include "tests/sim_support.h"

namespace {

using st::World;
using namespace std::string_view_literals;

// Parses one text that uses every kind of block and then checks where each piece landed. The line
// numbers matter as much as the values, because messages of later stages quote them.
TEST(ScenarioReader, ReadsEveryBlockWithItsLineNumbers) {
    const vh::ScenarioParse parsed = vh::parseScenario(R"(; a comment
BEGIN_DESC
  Two lines of
free text.
END_DESC
BEGIN_ENVIRONMENT
  START_TIME 12.5
  FRAME_LENGTH 0.01
END_ENVIRONMENT
BEGIN_SHIPS
C:Tamsorel
  POS 1 2 3

  ; not for the module
  SOMETHING else
END
D:TSDome1
  ATTACHED 0:0,C
END
END_SHIPS
BEGIN_EVENTS
  14 END
  13.5 THGROUP C THGROUP_ATT_PITCHUP 0.5
  13 KEY C LCONTROL+RSHIFT+DIVIDE
  13 KEY D K
END_EVENTS
)",
                                                       "x.scn");
    for (const vh::Diagnostic& d : parsed.diagnostics) ADD_FAILURE() << d.text();
    const vh::Scenario& s = parsed.scenario;
    // Description lines keep their leading blanks, unlike the state lines below, which lose
    // theirs.
    EXPECT_EQ(s.description, (std::vector<std::string>{"  Two lines of", "free text."}));
    EXPECT_EQ(s.environment.startTime, 12.5);
    EXPECT_EQ(s.environment.frameLength, 0.01);
    ASSERT_EQ(s.vessels.size(), 2u);
    EXPECT_EQ(s.vessels[0].name, "C");
    EXPECT_EQ(s.vessels[0].className, "Tamsorel");
    EXPECT_EQ(s.vessels[0].line, 11);
    EXPECT_EQ(s.vessels[0].state.lines, (std::vector<std::string>{"POS 1 2 3", "SOMETHING else"}));
    EXPECT_EQ(s.vessels[0].state.lineNumbers, (std::vector<int>{12, 15}));
    EXPECT_EQ(s.vessels[0].state.file, "x.scn");
    EXPECT_EQ(s.vessels[1].state.lines, (std::vector<std::string>{"ATTACHED 0:0,C"}));

    // By time; the file's order among equal times.
    ASSERT_EQ(s.events.size(), 4u);
    // The file gives the times 14, 13.5, 13, 13, and sorted they are 13, 13, 13.5, 14. The two at
    // 13 must keep C before D, so the sort has to be stable.
    EXPECT_EQ(s.events[0].kind, vh::EventKind::key);
    EXPECT_EQ(s.events[0].key, OAPI_KEY_DIVIDE);
    // The last name of the chord is the key itself. The names before it are the keys held, in the
    // order written.
    EXPECT_EQ(s.events[0].held, (std::vector<DWORD>{OAPI_KEY_LCONTROL, OAPI_KEY_RSHIFT}));
    EXPECT_EQ(s.events[0].line, 24);
    EXPECT_EQ(s.events[1].vessel, "D");
    EXPECT_EQ(s.events[1].key, OAPI_KEY_K);
    EXPECT_EQ(s.events[2].kind, vh::EventKind::thrusterGroup);
    EXPECT_EQ(s.events[2].group, THGROUP_ATT_PITCHUP);
    EXPECT_EQ(s.events[2].level, 0.5);
    EXPECT_EQ(s.events[3].kind, vh::EventKind::end);
    // Formatting must give back a line the reader accepts, with 13 and not 13.0, since saved
    // scenarios carry their events in this form.
    EXPECT_EQ(vh::formatEvent(s.events[0]), "13 KEY C LCONTROL+RSHIFT+DIVIDE");
    EXPECT_EQ(vh::formatEvent(s.events[2]), "13.5 THGROUP C THGROUP_ATT_PITCHUP 0.5");
}

TEST(ScenarioReader, DefaultsToTimeZeroAndTheStandardFrame) {
    // An empty ships block is a valid scenario, and a file without an environment block gets both
    // defaults.
    const vh::ScenarioParse parsed = vh::parseScenario("BEGIN_SHIPS\nEND_SHIPS\n", "x.scn");
    EXPECT_TRUE(parsed.ok());
    EXPECT_EQ(parsed.scenario.environment.startTime, 0.0);
    EXPECT_EQ(parsed.scenario.environment.frameLength, 0.02);
}

TEST(ScenarioReader, ReportsEveryProblemOfAFileNotJustTheFirst) {
    const vh::ScenarioParse parsed = vh::parseScenario(R"(BEGIN_ENVIRONMENT
  FRAME_LENGTH 0
  GRAVITY 9.81
END_ENVIRONMENT
BEGIN_EVENTS
  1 KEY Ghost 1
  x KEY C 1
END_EVENTS
)",
                                                       "many.scn");
    std::vector<std::string> texts;
    for (const vh::Diagnostic& d : parsed.diagnostics) texts.push_back(d.text());
    ASSERT_EQ(texts.size(), 4u) << ::testing::PrintToString(texts);
    // rfind with position 0 tests for a prefix, so the wording after it may change freely. The
    // last two messages are held to their full text.
    EXPECT_EQ(texts[0].rfind("many.scn:2: FRAME_LENGTH", 0), 0u) << texts[0];
    EXPECT_EQ(texts[1].rfind("many.scn:3: unknown environment key \"GRAVITY\"", 0), 0u) << texts[1];
    EXPECT_EQ(texts[2], "many.scn:6: event for unknown vessel \"Ghost\"");
    EXPECT_EQ(texts[3], "many.scn:7: malformed event time \"x\"");
}

// One bad scenario file: its text, and the FILE:LINE: and message expected.
struct BadFile {
    // Labels the row in failures and, stripped to letters and digits, becomes the test's name, so
    // two rows must not end up with the same stripped label.
    const char* what;
    // A view built from a plain literal ends at its first NUL. Rows that hold a NUL need the sv
    // suffix, which takes the length from the literal.
    std::string_view text;  // may hold NUL bytes
    // Counted from 1 in text. An unclosed block or vessel is reported where it opens, not where
    // the reader noticed.
    int line;
    const char* message;  // a part of the message
};
// GoogleTest finds this overload by the argument's type and prints the label in place of the
// struct's raw bytes.
void PrintTo(const BadFile& f, std::ostream* out) { *out << f.what; }

constexpr const char* kCarrier = "C:Tamsorel\n  POS 0 0 0\nEND\n";

const BadFile kBadFiles[] = {
    {"unknown class", "BEGIN_SHIPS\nX:NoSuchClass\nEND\nEND_SHIPS\n", 2, "no module for class \"NoSuchClass\""},
    {"class naming a path", "BEGIN_SHIPS\nX:../Tamsorel\nEND\nEND_SHIPS\n", 2, "path separator"},
    {"duplicate name", "BEGIN_SHIPS\nC:Tamsorel\nEND\nC:TSDome1\nEND\nEND_SHIPS\n", 4,
     "duplicate vessel name \"C\" (first at line 2)"},
    {"attached to a missing vessel", "BEGIN_SHIPS\nD:TSDome1\n  ATTACHED 0:0,Nobody\nEND\nEND_SHIPS\n", 3,
     "no vessel named \"Nobody\""},
    {"attached to a missing point", "BEGIN_SHIPS\nC:Tamsorel\nEND\nD:TSDome1\n  ATTACHED 0:6,C\nEND\nEND_SHIPS\n", 5,
     "no parent-side attachment point 6"},
    {"attached by a missing point", "BEGIN_SHIPS\nC:Tamsorel\nEND\nD:TSDome1\n  ATTACHED 1:0,C\nEND\nEND_SHIPS\n", 5,
     "no child-side attachment point 1"},
    {"attached to an occupied point",
     "BEGIN_SHIPS\nD:TSDome1\n  ATTACHED 0:2,C\nEND\nE:TSDome2\n\n  ATTACHED 0:2,C\nEND\nC:Tamsorel\nEND\nEND_SHIPS\n",
     7, "parent-side point 2 (D3) of \"C\" is occupied by \"D\""},
    {"malformed number in a state line", "BEGIN_SHIPS\nC:Tamsorel\n  POS 1 2x 3\nEND\nEND_SHIPS\n", 3,
     "malformed number \"2x\""},
    {"tank level out of range", "BEGIN_SHIPS\nC:Tamsorel\n  PRPLEVEL 0:1.5\nEND\nEND_SHIPS\n", 3, "outside 0 to 1"},
    {"malformed frame length", "BEGIN_ENVIRONMENT\n  FRAME_LENGTH fast\nEND_ENVIRONMENT\n", 2,
     "malformed number \"fast\""},
    {"malformed event time", "BEGIN_SHIPS\nC:Tamsorel\nEND\nEND_SHIPS\nBEGIN_EVENTS\n  1,5 KEY C 1\nEND_EVENTS\n",
     6, "malformed event time \"1,5\""},
    {"event for an unknown vessel", "BEGIN_SHIPS\nEND_SHIPS\nBEGIN_EVENTS\n  1 KEY C 1\nEND_EVENTS\n", 4,
     "event for unknown vessel \"C\""},
    {"unknown key", "BEGIN_SHIPS\nC:Tamsorel\nEND\nEND_SHIPS\nBEGIN_EVENTS\n  1 KEY C F13\nEND_EVENTS\n", 6,
     "unknown key \"F13\""},
    {"unknown modifier", "BEGIN_SHIPS\nC:Tamsorel\nEND\nEND_SHIPS\nBEGIN_EVENTS\n  1 KEY C LALT+1\nEND_EVENTS\n", 6,
     "unknown modifier \"LALT\""},
    {"group level out of range",
     "BEGIN_SHIPS\nC:Tamsorel\nEND\nEND_SHIPS\nBEGIN_EVENTS\n  1 THGROUP C THGROUP_MAIN 2\nEND_EVENTS\n", 6,
     "level 2 outside 0 to 1"},
    {"unknown group type",
     "BEGIN_SHIPS\nC:Tamsorel\nEND\nEND_SHIPS\nBEGIN_EVENTS\n  1 THGROUP C MAIN 1\nEND_EVENTS\n", 6,
     "unknown thruster group type \"MAIN\""},
    {"unknown event", "BEGIN_EVENTS\n  1 PAUSE\nEND_EVENTS\n", 2, "unknown event \"PAUSE\""},
    {"unknown environment key", "BEGIN_ENVIRONMENT\n  GRAVITY 9.81\nEND_ENVIRONMENT\n", 2,
     "unknown environment key \"GRAVITY\""},
    {"unterminated block", "BEGIN_SHIPS\nC:Tamsorel\nEND\nBEGIN_EVENTS\nEND_EVENTS\n", 1,
     "BEGIN_SHIPS is not closed by END_SHIPS"},
    {"unterminated block at the end", "\n\nBEGIN_EVENTS\n  1 END\n", 3, "BEGIN_EVENTS is not closed by END_EVENTS"},
    {"vessel without END", "BEGIN_SHIPS\nC:Tamsorel\n  POS 0 0 0\nEND_SHIPS\n", 2, "vessel \"C\" has no END"},
    {"vessel line without class", "BEGIN_SHIPS\nJust a name\nEND_SHIPS\n", 2, "expected NAME:CLASS"},
    {"line outside any block", "POS 0 0 0\n", 1, "outside a block"},
    // A module reads a state line as a C string: it would see less than the host keeps.
    {"NUL byte in a state line", "BEGIN_SHIPS\nC:Tamsorel\n  POS 0 0 0\0\nX:TSDome1\nEND\nEND_SHIPS\n"sv, 3,
     "a NUL byte"},
    {"NUL byte in the description", "BEGIN_DESC\nfree\0text\nEND_DESC\n"sv, 2, "a NUL byte"},
    {"vessel name too long",
     "BEGIN_SHIPS\nC1234567890123456789012345678901234567890123456789012345678901234:Tamsorel\nEND\nEND_SHIPS\n", 2,
     "vessel name of 65 bytes; at most 64"},
    {"position that overflows the physics", "BEGIN_SHIPS\nC:Tamsorel\n  POS 1e308 0 0\nEND\nEND_SHIPS\n", 3,
     "POS: 1e308 is beyond the 1e18 m"},
    {"velocity faster than light", "BEGIN_SHIPS\nC:Tamsorel\n  VEL 0 -3e8 0\nEND\nEND_SHIPS\n", 3,
     "VEL: -3e8 is beyond"},
    {"spin that overflows the physics", "BEGIN_SHIPS\nC:Tamsorel\n  VROT 1 2 1e120\nEND\nEND_SHIPS\n", 3,
     "VROT: 1e120 is beyond the 3600 degrees/s"},
    {"start time a frame does not advance", "BEGIN_ENVIRONMENT\n  START_TIME 1e16\nEND_ENVIRONMENT\n", 2,
     "a frame of 0.02 s does not advance the time from 1e+16 s"},
    {"frame length that does not advance the start time",
     "BEGIN_ENVIRONMENT\n  FRAME_LENGTH 1e-20\n  START_TIME 1\nEND_ENVIRONMENT\n", 3,
     "a frame of 1e-20 s does not advance"},
};

// Adds nothing but the parameter. The instantiated tests run as Table/BadScenarioFile, which keeps
// them apart from the plain tests of the same suite name below.
class BadScenarioFile : public ::testing::TestWithParam<BadFile> {};

// Runs the built program on the row's text and checks all three channels: exit status 2, nothing
// on standard output, and the message on standard error.
TEST_P(BadScenarioFile, IsReportedWithFileAndLineAndExitTwoBeforeAnythingRuns) {
    const BadFile& bad = GetParam();
    st::TempDir dir;
    const auto file = dir / "bad.scn";
    st::writeFile(file, bad.text);
    // The command goes through a shell, so the path is quoted.
    const st::HostRun run = st::runHost("run '" + file.string() + "'");
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(run.out, "") << "nothing runs";
    const std::string where = file.string() + ":" + std::to_string(bad.line) + ": ";
    // One fault may bring further messages with it, so the row's message may stand anywhere in the
    // output. Place and text must be on the same line, though, or a right message at a wrong line
    // would pass.
    bool found = false;
    std::istringstream lines(run.err);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(where, 0) == 0 && line.find(bad.message) != std::string::npos) found = true;
    EXPECT_TRUE(found) << "expected \"" << where << "...  " << bad.message << "\" in:\n" << run.err;
}

INSTANTIATE_TEST_SUITE_P(Table, BadScenarioFile, ::testing::ValuesIn(kBadFiles),
                         [](const ::testing::TestParamInfo<BadFile>& param) {
                             // GoogleTest allows no blanks or punctuation in parameter names, so
                             // "unknown class" becomes "unknownclass". The cast to unsigned char
                             // is needed because isalnum is undefined for negative values.
                             std::string name;
                             for (const char* c = param.param.what; *c != '\0'; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c)) != 0) name += *c;
                             return name;
                         });

TEST(BadScenarioFile, ReportsTheFilesErrorsAndThoseOfLoadingItTogetherAndTouchesNoOutput) {
    st::TempDir dir;
    const auto file = dir / "bad.scn";
    const auto events = dir / "events.jsonl";
    st::writeFile(file, "BEGIN_SHIPS\nX:NoSuchClass\nEND\nC:Tamsorel\n  POS 1 2\nEND\nEND_SHIPS\n"
                        "BEGIN_EVENTS\n  soon KEY C 1\nEND_EVENTS\n");
    // An existing log shows whether the output was opened too early: truncating it before the
    // input is accepted would lose the older content.
    st::writeFile(events, "an older log\n");
    const st::HostRun run = st::runHost("run '" + file.string() + "' --events '" + events.string() + "'");
    EXPECT_EQ(run.status, 2);
    const std::string f = file.string();
    const std::size_t unknownClass = run.err.find(f + ":2: vessel \"X\": no module for class");
    const std::size_t badPosition = run.err.find(f + ":5: POS: expected three numbers");
    const std::size_t badTime = run.err.find(f + ":9: malformed event time \"soon\"");
    EXPECT_NE(unknownClass, std::string::npos) << run.err;
    EXPECT_NE(badPosition, std::string::npos) << run.err;
    EXPECT_NE(badTime, std::string::npos) << run.err;
    EXPECT_TRUE(unknownClass < badPosition && badPosition < badTime) << "in the order of the file:\n" << run.err;
    EXPECT_EQ(st::readFile(events), "an older log\n");
}

// Files that are no scenario text at all: refused before a byte is parsed.
struct Unreadable {
    const char* what;
    // A function and not a fixed path, because some rows must first create something inside the
    // test's temporary directory.
    std::function<std::string(const st::TempDir&)> make;  // gives the path to run
    const char* message;
};

// Each row would do harm if it were simply opened and read to its end: /dev/zero has no end, and
// opening a pipe for reading waits until someone opens it for writing. A host that got this wrong
// would hang the test and not just fail it.
const Unreadable kUnreadable[] = {
    {"missing file", [](const st::TempDir&) { return std::string("/no/such/file.scn"); }, "cannot read: No such file"},
    {"directory", [](const st::TempDir& dir) { return dir.path().string(); }, "cannot read: a directory, not a scenario file"},
    {"device that never ends", [](const st::TempDir&) { return std::string("/dev/zero"); }, "cannot read: not a regular file"},
    {"pipe without a writer",
     [](const st::TempDir& dir) {
         const std::string path = (dir / "pipe").string();
         ::mkfifo(path.c_str(), 0600);
         return path;
     },
     "cannot read: not a regular file"},
    {"file above the size cap",
     [](const st::TempDir& dir) {
         // One byte above the cap is the tightest case for the size check. The file starts like a
         // real scenario, so its content gives no other reason to refuse it.
         const auto path = dir / "huge.scn";
         st::writeFile(path, "BEGIN_SHIPS\n");
         std::filesystem::resize_file(path, vh::kMaxScenarioBytes + 1);  // sparse: nothing is written
         return path.string();
     },
     "cannot read: larger than the 64 MiB a scenario file may hold"},
};

TEST(BadScenarioFile, WhatIsNoScenarioTextIsBadInputBeforeAnythingIsRead) {
    // Each pass makes its own directory, so the pipe and the huge file are gone before the next
    // row. The trace names the row, as all rows share one test.
    for (const Unreadable& bad : kUnreadable) {
        SCOPED_TRACE(bad.what);
        st::TempDir dir;
        const std::string path = bad.make(dir);
        const st::HostRun run = st::runHost("run '" + path + "'");
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(path + ": " + bad.message), std::string::npos) << run.err;
    }
}

TEST(BadScenarioFile, AFrameLengthFromTheCommandLineMustAdvanceTheStartTimeToo) {
    st::TempDir dir;
    const auto file = dir / "late.scn";
    st::writeFile(file, "BEGIN_ENVIRONMENT\n  START_TIME 1e6\nEND_ENVIRONMENT\nBEGIN_SHIPS\nEND_SHIPS\n");
    const st::HostRun run = st::runHost("run '" + file.string() + "' --dt 1e-12");
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find(file.string() + ":2: a frame of 1e-12 s does not advance the time from 1000000 s"),
              std::string::npos)
        << run.err;
}

// --- loading ---------------------------------------------------------------

TEST(ScenarioLoad, AttachesWhateverTheOrderOfTheFileAndPlacesTheChildOnItsMount) {
    // D comes first and names a parent that does not exist yet, so the attachment has to wait
    // until C is loaded. D has no POS line: its place follows from the mount alone.
    World world = st::loadWorld(st::scenarioText("D:TSDome1\n  ATTACHED 0:3,C\nEND\nC:Tamsorel\n  POS 10 20 30\nEND\n"));
    const vh::VesselRecord& dome = world.vessel("D");
    const vh::VesselRecord& carrier = world.vessel("C");
    // The link must be made and the waiting list emptied. An entry left over would mean an
    // attachment still unresolved.
    EXPECT_EQ(dome.parent(), carrier.id);
    EXPECT_TRUE(dome.pendingAttachments.empty());
    // Mount D4 points along -y; the dome's point (direction -y) is turned to
    // point along +y, so the dome hangs upside down below the mount.
    const vh::Vec3 mount = vh::operator+(carrier.body().pos, vh::Vec3{-0.279264, -51.368095, 347.742828});
    // The dome's point is given in the dome's own axes and must be turned by its rotation before
    // it is added. The carrier has no AROT line, so its mount offset above is added unturned. Both
    // sums must be the same place in space.
    const vh::Vec3 point = vh::operator+(dome.body().pos, dome.body().rot * vh::Vec3{-0.090245, -34.130154, -0.000006});
    EXPECT_NEAR(point.x, mount.x, 1e-9);
    EXPECT_NEAR(point.y, mount.y, 1e-9);
    EXPECT_NEAR(point.z, mount.z, 1e-9);
    // Element (1, 1) is the y part of the dome's own y axis: -1 means upside down, and an unturned
    // dome would give 1.
    EXPECT_NEAR(dome.body().rot(1, 1), -1.0, 1e-12);
}

// A dome on a turning carrier moves with the carrier's turn at its own
// origin; where the assembly is must not matter, even 3e17 m out, where a
// difference of two positions keeps no digit below 64 m.
TEST(ScenarioLoad, AChildOnATurningParentMovesAlikeWhereverTheAssemblyIs) {
    // Both scenes are the same text but for POS, so a difference in motion can come only from the
    // position. The turn has a part about each axis, which brings the dome's offset into the
    // velocity.
    const auto scene = [](const char* position) {
        return st::scenarioText(std::string("C:Tamsorel\n  POS ") + position +
                                "\n  VEL 1 2 3\n  VROT 2 -3 10\nEND\nD:TSDome1\n  ATTACHED 0:0,C\nEND\n");
    };
    World near = st::loadWorld(scene("0 0 0"));
    World far = st::loadWorld(scene("3e17 -3e17 3e17"));
    // Compares velocities and leaves positions out: 3e17 m away, a position cannot resolve the
    // tolerance used here.
    const auto expectSameMotion = [&](const char* when) {
        const vh::Vec3 a = near.vessel("D").body().vel;
        const vh::Vec3 b = far.vessel("D").body().vel;
        EXPECT_NEAR(a.x, b.x, 1e-9) << when;
        EXPECT_NEAR(a.y, b.y, 1e-9) << when;
        EXPECT_NEAR(a.z, b.z, 1e-9) << when;
    };
    expectSameMotion("hanging on its mount, as loaded");
    // The same release is applied to both worlds after the first comparison. The dome's own motion
    // must start from the velocity it had on the mount, which would show an error if that were
    // worked out from two far positions.
    for (World* world : {&near, &far}) ASSERT_TRUE(world->host->detach(world->host->findByName("C"), 0, 0.5));
    expectSameMotion("just released");
}

// Saves a world in mid-run, loads the text, saves again, and compares both the two texts and the
// two worlds.
TEST(ScenarioLoad, LoadSaveLoadGivesTheSameState) {
    // A state with everything: a released dome in flight, a turning carrier,
    // part-empty tanks, levels, an attitude mode and a line no one knows.
    World world = st::loadWorld(st::scenarioText(
        "C:Tamsorel\n  POS 1 2 3\n  VEL 0.5 0 0\n  AROT 10 20 30\n  VROT 0 1 0\n  ATTMODE 1\n  FUTURE_KEY 1 2\nEND\n"
        "D1:TSDome1\n  ATTACHED 0:0,C\nEND\nD2:TSDome2\n  ATTACHED 0:1,C\nEND\n",
        "1 KEY C 1\n30 KEY C 2\n"));
    while (world.sim->time() < 3.0) world.sim->step();
    // Environment and events come from the simulation as it stands after 3 s. By then the key at 1
    // s has run and must drop out, while the one at 30 s is still to come.
    const vh::Environment now = world.sim->environmentNow();
    const auto left = world.sim->remainingEvents();
    const std::vector<vh::ScenarioEvent> events(left.begin(), left.end());
    const std::string first = vh::saveScenarioText(*world.host, {"desc"}, now, events);

    // The second world is saved without a single step, so whatever differs was changed by saving
    // or loading.
    World again = st::loadWorld(first);
    const std::string second = vh::saveScenarioText(*again.host, again.scenario.description,
                                                    again.scenario.environment, again.scenario.events);
    // A state line that no one understands must survive the round trip, or saving would lose data.
    EXPECT_NE(first.find("FUTURE_KEY 1 2"), std::string::npos);
    EXPECT_NE(first.find("ATTACHED 0:1,C"), std::string::npos);
    EXPECT_NE(first.find("  30 KEY C 2\n"), std::string::npos);
    EXPECT_EQ(first.find("1 KEY C 1"), std::string::npos) << "an event that ran is not saved";
    // The same lines with the same keys; the numbers agree to the last digits
    // that degrees (AROT, VROT) can carry.
    std::istringstream a(first), b(second);
    // Six characters cover the two blanks and the start of the key, such as "  AROT", and leave
    // the numbers out. The loop ends with the shorter text, so the line count below is what
    // catches missing or extra lines at the end.
    for (std::string x, y; std::getline(a, x) && std::getline(b, y);) EXPECT_EQ(x.substr(0, 6), y.substr(0, 6));
    EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), std::count(second.begin(), second.end(), '\n'));
    const auto near = [](const vh::Vec3& p, const vh::Vec3& q, double tolerance) {
        return std::abs(p.x - q.x) <= tolerance && std::abs(p.y - q.y) <= tolerance && std::abs(p.z - q.z) <= tolerance;
    };
    for (const char* name : {"C", "D1", "D2"}) {
        SCOPED_TRACE(name);
        const vh::VesselRecord& v = world.vessel(name);
        const vh::VesselRecord& w = again.vessel(name);
        // The rotation is written as angles in degrees and rebuilt from them, so it comes back
        // close but not bit for bit. An attached dome is placed anew from its carrier on loading
        // and takes on the same small error.
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(v.body().rot.m[i], w.body().rot.m[i], 1e-14);
        EXPECT_TRUE(near(v.body().pos, w.body().pos, 1e-10));
        EXPECT_TRUE(near(v.body().vel, w.body().vel, 1e-12));
        EXPECT_TRUE(near(v.body().angVel, w.body().angVel, 1e-15));
        ASSERT_EQ(v.tanks.size(), w.tanks.size());
        for (std::size_t i = 0; i < v.tanks.size(); ++i) EXPECT_NEAR(v.tanks[i].mass, w.tanks[i].mass, 1e-12);
        EXPECT_EQ(v.levels, w.levels);
        EXPECT_EQ(v.attitudeMode, w.attitudeMode);
        EXPECT_EQ(v.extraStateLines, w.extraStateLines);
        // Compares whether there is a parent, not which one. The ATTACHED line checked above pins
        // its name.
        EXPECT_EQ(v.parent().valid(), w.parent().valid());
    }
    // A free vessel's position and velocity are written exactly.
    EXPECT_TRUE(vh::operator==(world.vessel("D1").body().pos, again.vessel("D1").body().pos));
    EXPECT_TRUE(vh::operator==(world.vessel("D1").body().vel, again.vessel("D1").body().vel));
}

// --- atomic saves ------------------------------------------------------------

TEST(AtomicSave, ReplacesTheFileWholeAndLeavesNoTemporaryFile) {
    // The new content arrives in another file that takes the old one's place, so permissions are
    // not kept by themselves. Mode 0640 is set to show that the save carries them over.
    st::TempDir dir;
    const auto file = dir / "world.scn";
    st::writeFile(file, "old\n");
    ::chmod(file.c_str(), 0640);
    vh::writeFileAtomically(file, "new content\n");
    EXPECT_EQ(st::readFile(file), "new content\n");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u) << "the file keeps its permissions";
    // A temporary file left in the directory would make this count 2.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// EXPECT_EXIT runs its block in a child process, and this process then looks at the file. SIGKILL
// runs no destructors, so the child has no chance to clean up. A temporary file may remain, which
// is why this test checks the old content and, unlike its neighbours, not the number of files.
TEST(AtomicSave, AnInterruptedSaveLeavesTheOldFileWhole) {
    st::TempDir dir;
    const auto file = dir / "world.scn";
    const std::string old = vh::kDemoScenario.data();
    st::writeFile(file, old);
    // The process dies in the middle of writing, before the rename.
    EXPECT_EXIT(
        {
            vh::AtomicFile save(file);
            save.write("BEGIN_SHIPS\nHalf");
            std::raise(SIGKILL);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    EXPECT_EQ(st::readFile(file), old);
}

TEST(AtomicSave, AFailedSaveLeavesTheOldFileWholeAndCleansUp) {
    st::TempDir dir;
    const auto file = dir / "world.scn";
    st::writeFile(file, "old\n");
    {
        // The inner scope ends without a commit, so the destructor has to discard what was
        // written. The checks must come after the brace, once it has run.
        vh::AtomicFile save(file);
        save.write("new but never committed");
    }  // e.g. the writer threw before commit
    EXPECT_EQ(st::readFile(file), "old\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    // With no folder to write into, the save reports by an exception, so a caller cannot mistake
    // it for success.
    EXPECT_THROW(vh::writeFileAtomically(dir / "no-such-dir" / "x.scn", "x"), vh::SaveError);
}

// The target folder is checked up front, so that a long run is not lost at its end for want of a
// place to save. Empty standard output shows that no frame was run.
TEST(AtomicSave, TheRunCommandRefusesASaveIntoAMissingFolderBeforeTheRun) {
    const st::HostRun run = st::runHost("run --until 0.1 --save /no/such/dir/out.scn");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "") << "nothing ran";
    EXPECT_NE(run.err.find("/no/such/dir/out.scn"), std::string::npos) << run.err;
}

}  // namespace
