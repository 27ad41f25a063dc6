// The command line of the built vessel-host: what it refuses before anything
// runs, how a failing standard output ends a command, how every output
// survives a module that misuses standard output, and runs that always end.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/sim_support.h"

namespace {

namespace fs = std::filesystem;

// "{dir}" in `text` becomes `dir`, "{modules}" the test modules' folder.
std::string expand(std::string text, const fs::path& dir) {
    // Each replacement searches again from the start of the text, so repeated placeholders are
    // covered. A value must not contain its own placeholder, or the loop would not end.
    const std::pair<std::string, std::string> names[] = {{"{dir}", dir.string()}, {"{modules}", vt::kTestModuleDir}};
    for (const auto& [name, value] : names)
        for (std::size_t at; (at = text.find(name)) != std::string::npos;) text.replace(at, name.size(), value);
    return text;
}

// A final newline adds no empty line at the end, and an empty text gives no lines. Blank lines in
// the middle are kept as empty strings, so the format checks see them.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A scenario of one vessel of `className` that ends at t = `end`.
std::string oneVessel(const std::string& className, double end) {
    // The vessel is named V and has no parent, which expectTraceRows looks for in its rows.
    // to_string writes six decimals, so an end of 0.1 appears as 0.100000.
    return st::scenarioText("V:" + className + "\n  POS 0 0 0\n  VEL 0 0 0\nEND\n", std::to_string(end) + " END\n");
}

// --- refused before anything runs ------------------------------------------

struct Refusal {
    const char* arguments;  // {dir} holds s.scn (a scenario) and t.csv (a trace)
    const char* says;       // part of stderr
};

// GoogleTest finds this by argument type and uses it to print the parameter. Without it a failing
// case would be shown as the raw bytes of two pointers.
void PrintTo(const Refusal& r, std::ostream* out) { *out << r.arguments; }

// The expected texts are fragments, and placeholders in them are expanded as in the arguments. The
// number rows sit just past their limits: 18446744073709551616 is 2^64 and 4294967296 is 2^32,
// each one more than the largest value of its type, while 1e999 is beyond what a double can hold.
const Refusal kRefusals[] = {
    {"validtae", "vessel-host: unknown command \"validtae\"; did you mean \"validate\"?"},
    {"rnu --dt 1", "unknown command \"rnu\"; did you mean \"run\"?"},
    {"frobnicate", "unknown command \"frobnicate\"; the commands are "},
    {"VALIDATE TSDome1", "unknown command \"VALIDATE\"; did you mean \"validate\"?"},
    {"-V", "vessel-host: unknown option \"-V\"; before a command only -h, --help and --version are known"},
    {"--verbose validate TSDome1", "unknown option \"--verbose\"; before a command only"},
    {"run --dt -1", "--dt must be above 0, not -1"},
    {"run --dt 0", "--dt must be above 0, not 0"},
    {"run --dt 1e999", "--dt must be a finite number, not 1e999"},
    {"run --until soon", "--until must be a finite number, not soon"},
    {"run --trace-every 0", "--trace-every must be a whole number of at least 1, not 0"},
    {"run --max-frames -5", "--max-frames must be a whole number of at least 1, not -5"},
    {"run --max-frames 18446744073709551616",
     "--max-frames must be a whole number of at least 1 and at most 18446744073709551615, not 18446744073709551616"},
    {"run --trace-every 2x", "--trace-every must be a whole number of at least 1, not 2x"},
    {"run --html-every 0", "--html-every must be a whole number of at least 1, not 0"},
    {"fly --record-every -2", "--record-every must be a whole number of at least 1, not -2"},
    {"plot {dir}/t.csv -o {dir}/p.png --tank -1", "--tank must be a whole number of at least 0, not -1"},
    {"plot {dir}/t.csv -o {dir}/p.png --thruster 4294967296",
     "--thruster must be a whole number of at least 0 and at most 4294967295, not 4294967296"},
    {"validate --seed 99999999999999999999 TSDome1",
     "--seed must be a whole number of at least 0 and at most 18446744073709551615, not 99999999999999999999"},
    {"validate --jobs many TSDome1", "--jobs must be a whole number of at least 0, not many"},
    {"run --modules {dir}/none {dir}/s.scn", "--modules must name an existing folder; {dir}/none does not exist"},
    {"run --modules plugins", "--modules must name an existing folder; plugins does not exist"},
    {"run --modules {dir}/s.scn", "--modules must name a folder; {dir}/s.scn is not one"},
    {"inspect --modules {dir}/none Tamsorel", "--modules must name an existing folder"},
    {"validate --timeout 0 TSDome1", "--timeout must be above 0 and at most 86400 seconds"},
    {"run {dir}/s.scn --events {dir}/s.scn", "--events {dir}/s.scn: is the input {dir}/s.scn"},
    {"run --events {dir}/e.jsonl --trace {dir}/e.jsonl", "--trace {dir}/e.jsonl: is the same file as --events"},
    {"run --events {dir}", "--events {dir}: is a directory"},
    {"run --save {dir}/none/x.scn", "--save {dir}/none/x.scn: the folder {dir}/none does not exist"},
    {"run --events - --trace -", "--trace -: only one output can go to standard output, and --events - does"},
    {"plot {dir}/t.csv -o {dir}/t.csv", "-o {dir}/t.csv: is the input {dir}/t.csv"},
    {"plot {dir}/t.csv -o {dir}", "-o {dir}: is a directory"},
    {"inspect {dir}/s.scn --json {dir}/s.scn", "--json {dir}/s.scn: is the input {dir}/s.scn"},
    {"inspect Tamsorel --json ''", "--json : no file name given"},
};

// The instantiated cases are registered as EachMistake/CommandLine, so the plain TEST cases below
// under the name CommandLine form a suite of their own.
class CommandLine : public ::testing::TestWithParam<Refusal> {};

TEST_P(CommandLine, RefusesBeforeAnythingRunsWithStatusTwo) {
    st::TempDir dir;
    // The scenario is valid, so a refusal can come only from the arguments and not from the file.
    const std::string scenario = oneVessel("Tamsorel", 0.1);
    st::writeFile(dir / "s.scn", scenario);
    st::writeFile(dir / "t.csv", "t,vessel\n");
    const st::HostRun run = st::runHost(expand(GetParam().arguments, dir.path()));
    // Status 2 stands for a command line that was refused; a command that began and then failed
    // ends with 1.
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find(expand(GetParam().says, dir.path())), std::string::npos) << run.err;
    // The largest double written out in full takes 309 digits, so a message quoting both ends of
    // that range would pass this limit.
    EXPECT_LT(run.err.size(), 400u) << "a short message, no 309-digit bounds";
    EXPECT_EQ(run.out, "") << "nothing ran";
    EXPECT_EQ(st::readFile(dir / "s.scn"), scenario) << "the input is untouched";
    EXPECT_EQ(st::readFile(dir / "t.csv"), "t,vessel\n");
    // Several rows name this file as an output. It must not even be created, so the checks have to
    // come before any output is opened.
    EXPECT_FALSE(fs::exists(dir / "e.jsonl"));
}

// A TEST_P has no cases until it is instantiated; this turns each table row into a test of its
// own.
INSTANTIATE_TEST_SUITE_P(EachMistake, CommandLine, ::testing::ValuesIn(kRefusals));

TEST(CommandLine, TheModulesOptionLeavesTheScenarioToRun) {
    st::TempDir dir;
    st::writeFile(dir / "s.scn", oneVessel("Tamsorel", 0.1));
    const st::HostRun run = st::runHost(expand("run --modules {modules} {dir}/s.scn", dir.path()));
    EXPECT_EQ(run.status, 0) << run.err;
    // rfind with position 0 matches only at the very start, so this demands that the log opens
    // with the given scenario.
    EXPECT_EQ(run.out.rfind(expand("vessel-host run: {dir}/s.scn, frame 0.02 s\n", dir.path()), 0), 0u) << run.out;
    // A run without a scenario falls back on the demo. If --modules swallowed the path as a second
    // folder, the demo would run instead and its domes would appear in the log.
    EXPECT_EQ(run.out.find("TSDome1"), std::string::npos) << "the demo did not run";
}

// A module's file is an input of the command that loads it: no output of
// that command may replace it.
TEST(CommandLine, RefusesAnOutputOverAModuleFile) {
    st::TempDir dir;
    const fs::path module = dir / "Tamsorel.so";
    // Works on a copy, so that a command which did overwrite its module would leave the shipped
    // one alone.
    fs::copy_file(fs::path(vt::kShippedModuleDir) / "Tamsorel.so", module);
    const std::string bytes = st::readFile(module);
    st::writeFile(dir / "s.scn", oneVessel("Tamsorel", 0.1));
    for (const char* arguments : {"run --modules {dir} {dir}/s.scn --save {dir}/Tamsorel.so",
                                  "run --modules {dir} {dir}/s.scn --events {dir}/Tamsorel.so",
                                  "run --modules {dir} {dir}/s.scn --html {dir}/Tamsorel.so",
                                  "fly --modules {dir} {dir}/s.scn --port 0 --save {dir}/Tamsorel.so",
                                  "fly --modules {dir} --port 0 --record {dir}/Tamsorel.so",
                                  "inspect Tamsorel --modules {dir} --json {dir}/Tamsorel.so",
                                  "inspect {dir}/Tamsorel.so --json {dir}/Tamsorel.so"}) {
        // The module is reached in different ways: through the scenario, through the folder alone,
        // by name and by its own path. Each must recognise the file as an input, whichever output
        // option points at it.
        const st::HostRun run = st::runHost(expand(arguments, dir.path()));
        EXPECT_EQ(run.status, 2) << arguments << "\n" << run.err;
        EXPECT_NE(run.err.find(expand(": is the input {dir}/Tamsorel.so", dir.path())), std::string::npos)
            << arguments << "\n" << run.err;
        // Compared after each command, so the first one that touches the file is named in the
        // failure.
        EXPECT_EQ(st::readFile(module), bytes) << arguments;
    }
}

// --- a failing standard output ---------------------------------------------

struct BrokenStdout {
    const char* arguments;
    const char* says;
};

void PrintTo(const BrokenStdout& b, std::ostream* out) { *out << b.arguments; }

// The redirections are shell syntax. /dev/full opens normally and then fails each write for lack
// of space, while >&- starts the program with descriptor 1 closed. The first fault shows only on
// writing, so the errors of writes and flushes have to be checked.
const BrokenStdout kBrokenStdouts[] = {
    {"run > /dev/full", "vessel-host run: standard output: cannot write: No space left on device"},
    {"run >&-", "vessel-host run: standard output: cannot write: standard output is closed"},
    {"run --until 0.1 --events - > /dev/full", "vessel-host run: --events -: cannot write: No space left on device"},
    {"run --until 0.1 --trace - >&-", "vessel-host run: --trace -: cannot write: standard output is closed"},
    {"inspect Tamsorel > /dev/full", "vessel-host: cannot write standard output: "},
    {"inspect Tamsorel >&-", "vessel-host: cannot write standard output: it is closed"},
    {"inspect Tamsorel --json /dev/full", "vessel-host inspect: --json /dev/full: cannot write: No space left"},
    {"validate Tamsorel -q --include '^definition\\.handles$' --json /dev/full",
     "vessel-host validate: --json /dev/full: cannot write: No space left"},
};

class FailingStandardOutput : public ::testing::TestWithParam<BrokenStdout> {};

TEST_P(FailingStandardOutput, FailsTheCommandWithStatusOne) {
    const st::HostRun run = st::runHost(GetParam().arguments);
    // Nothing is wrong with these command lines, so the status is 1 and not the 2 of a refusal. A
    // script must not take lost output for success.
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find(GetParam().says), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(EachWay, FailingStandardOutput, ::testing::ValuesIn(kBrokenStdouts));

// --- outputs on standard output, and modules that misuse it ----------------

void expectJsonLines(const std::string& text) {
    // An ASSERT leaves just this helper and the calling test goes on. The check for emptiness
    // matters because the loop would accept a text without lines.
    const auto lines = linesOf(text);
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines)
        ASSERT_TRUE(line.starts_with("{\"t\":") && line.ends_with("}")) << "not an event: " << line;
}

void expectTraceRows(const std::string& text) {
    const auto lines = linesOf(text);
    // Demands a row besides the header, since a trace of the header alone would pass the loop
    // below unread.
    ASSERT_GT(lines.size(), 1u);
    EXPECT_EQ(lines[0], "t,vessel,parent,x,y,z,vx,vy,vz,mass,tanks,levels");
    for (std::size_t i = 1; i < lines.size(); ++i)
        ASSERT_TRUE(lines[i].find(",V,,") != std::string::npos) << "not a trace row: " << lines[i];
}

TEST(StandardOutputRuns, EventsOnStdoutAreThereAloneAndTheLogMovesToStderr) {
    // No scenario is given, so the demo runs. Its readable log has to give way, because one line
    // of it among the events would break a reader that parses line by line.
    const st::HostRun run = st::runHost("run --events -");
    EXPECT_EQ(run.status, 0) << run.err;
    expectJsonLines(run.out);
    EXPECT_NE(run.err.find("Summary"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("vessel-host run: jettison.scn"), std::string::npos);
}

// The module writes to stdout by every route each frame and then closes it.
TEST(StandardOutputRuns, AModuleMisusingStdoutSpoilsNoOutput) {
    st::TempDir dir;
    st::writeFile(dir / "s.scn", oneVessel("StdoutAbuser", 0.5));
    const std::string base = expand("run --modules {modules} {dir}/s.scn", dir.path());

    // One output goes to standard output and the other to a file, so a single run shows that the
    // module's writes reach neither.
    const st::HostRun events = st::runHost(base + expand(" --events - --trace {dir}/t.csv", dir.path()));
    EXPECT_EQ(events.status, 0) << events.err;
    expectJsonLines(events.out);
    expectTraceRows(st::readFile(dir / "t.csv"));
    // Also proves that the module did write something; otherwise the clean outputs above would
    // show nothing.
    EXPECT_NE(events.err.find("module noise"), std::string::npos) << "the module's bytes went to stderr";

    const st::HostRun trace = st::runHost(base + " --trace -");
    EXPECT_EQ(trace.status, 0) << trace.err;
    expectTraceRows(trace.out);

    // Without an output on standard output the log itself goes there, and it has to be kept apart
    // from the module's writes in the same way.
    const st::HostRun log = st::runHost(base);
    EXPECT_EQ(log.status, 0) << log.err;
    EXPECT_EQ(log.out.find("module noise"), std::string::npos) << log.out;
    EXPECT_NE(log.out.find("Summary"), std::string::npos) << log.out;
}

// Started without stderr, the files it opens would take descriptor 2, and
// a module's stdout (lent stderr) would write into them.
TEST(StandardOutputRuns, WithoutStderrAModuleStillSpoilsNoOutput) {
    st::TempDir dir;
    st::writeFile(dir / "s.scn", oneVessel("StdoutAbuser", 0.5));
    // Calls the shell directly because 2>&- has to close standard error for the program itself.
    // The quotes keep a path with spaces in one piece.
    const vt::CommandResult run = vt::runCommand(
        expand("'" + std::string(vt::kHostExe) +
                   "' run --modules {modules} {dir}/s.scn --events {dir}/e.jsonl --trace {dir}/t.csv 2>&-",
               dir.path()));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.find("module noise"), std::string::npos) << run.out;
    // The open files are where stray bytes would land if one of them had been given descriptor 2,
    // so both are read back line by line.
    expectJsonLines(st::readFile(dir / "e.jsonl"));
    expectTraceRows(st::readFile(dir / "t.csv"));
}

// --- outputs that are not regular files -------------------------------------

TEST(OutputFiles, ADeviceIsWrittenAndStaysADevice) {
    st::TempDir dir;
    // A null device of our own, so that a fault cannot harm the machine's.
    if (::mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "making a device node needs root";
    // One device takes three outputs at once. A regular file named twice is refused as the same
    // file, but a device may be shared.
    const st::HostRun run = st::runHost(expand("run --save {dir}/null --events {dir}/null --trace {dir}/null", dir.path()));
    EXPECT_EQ(run.status, 0) << run.err;
    // Finishing an output by renaming a temporary file over the target would have replaced the
    // node with a regular file.
    EXPECT_TRUE(fs::is_character_file(dir / "null"));
}

// A file size limit makes the trace's writes fail as on a full disk.
TEST(OutputFiles, AWriteErrorKeepsTheOldFileAndFailsTheRun) {
    st::TempDir dir;
    st::writeFile(dir / "t.csv", "the old trace\n");
    // Ignoring XFSZ is inherited by the program, so a write beyond the limit returns the error
    // "File too large" instead of killing the process. The limit is low enough to stop the trace,
    // while the events still fit.
    const st::HostRun run =
        st::runHost(expand("run --trace {dir}/t.csv --events {dir}/e.jsonl", dir.path()), "trap '' XFSZ; ulimit -f 64;");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(expand("--trace {dir}/t.csv: cannot write: File too large", dir.path())), std::string::npos)
        << run.err;
    // A failed write must leave the previous content whole, not a shortened new trace.
    EXPECT_EQ(st::readFile(dir / "t.csv"), "the old trace\n");
    expectJsonLines(st::readFile(dir / "e.jsonl"));  // the other output is still written
    // The two entries are t.csv and e.jsonl. A third would be a partial file left behind by the
    // failed trace.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 2) << "no temporary file left";
}

// --- runs that always end -----------------------------------------------------

TEST(RunLimits, ARunThatWouldNotEndStopsAtTheFrameCapAsFailed) {
    // Two thousand steps of 1e-300 s reach 2e-297 s, nowhere near the end at 1 s, so only the cap
    // can stop this run.
    const st::HostRun run = st::runHost("run --dt 1e-300 --until 1 --max-frames 2000");
    EXPECT_EQ(run.status, 1);
    // Compares the whole of standard error, so the message has to stand there alone, with the time
    // reached and the option that raises the cap.
    EXPECT_EQ(run.err,
              "vessel-host run: the run did not end within 2000 frames (t = 2e-297 s); give --max-frames N to let it "
              "run longer\n");
    // A capped run still prints its log, so the user sees how far it came before it failed.
    EXPECT_NE(run.out.find("2000 frames of 1e-300 s"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("stopped at the limit of 2000 frames"), std::string::npos);
}

TEST(RunLimits, TheDefaultCapEndsARunWhoseEndIsOutOfReach) {
    st::TempDir dir;
    st::writeFile(dir / "s.scn", oneVessel("Tamsorel", 1.0));  // one vessel: a million frames go fast
    // No cap is given, so the default of a million frames applies. They add up to about 1e-294 s,
    // far short of the scenario's end.
    const st::HostRun run = st::runHost(expand("run {dir}/s.scn --dt 1e-300", dir.path()));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("the run did not end within 1000000 frames"), std::string::npos) << run.err;
}

TEST(RunLimits, ACapAboveTheRunChangesNothing) {
    // The cap lies above what the demo needs, so the limit must not trigger. Comparing the full
    // output of both runs shows that a cap leaves no trace in the log, and relies on the demo
    // printing the same text each time.
    const st::HostRun capped = st::runHost("run --max-frames 701");
    const st::HostRun plain = st::runHost("run");
    EXPECT_EQ(capped.status, 0) << capped.err;
    EXPECT_EQ(capped.out, plain.out);
}

}  // namespace
