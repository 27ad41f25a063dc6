// `vessel-host validate` as its users meet it: the built tool run on the
// shipped modules, on deliberately faulty ones and on bad command lines;
// and the pieces it is built from (the ELF reader, the child protocol).
#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host/core/journal.h"
#include "host/validate/check.h"
#include "host/validate/elf_symbols.h"
#include "host/core/printable.h"
#include "host/validate/runner.h"
#include "tests/sim_support.h"
#include "tests/support/host_fixture.h"

namespace {

namespace fs = std::filesystem;
using vh::validate::Status;

// One result line of the text report, taken apart by validate() below. The module and check names
// are not kept here, because they form the key under which the line is stored.
struct Line {
    std::string status;
    // The rest of the line after the check name, including the blanks that separate it from that
    // name. Tests therefore search in it, or strip the leading blanks first, rather than compare
    // it whole.
    std::string detail;
};

struct Report {
    // The tool's exit status. The tests below expect 0 when nothing failed, 1 when a check failed
    // or crashed, and 2 when the command line was refused. The -1 stands until a run has filled it
    // in.
    int status = -1;
    std::string out;
    // Two result lines with the same module and check leave one entry, the later one. A test that
    // expects such a pair must read the lines through resultLines() instead.
    std::map<std::pair<std::string, std::string>, Line> lines;  // (module, check)
    // Each line of the captured output in printed order, result line or not, so the heading and
    // the closing verdict can be found here too.
    std::vector<std::string> text;

    // A missing result comes back as a shared Line with the status "(none)", which equals no real
    // status. An expectation on it then fails with a readable value, where map::at would throw and
    // end the test. The reference points into this Report or at the static, so it must not outlive
    // the Report.
    const Line& at(const std::string& module, const std::string& check) const {
        static const Line missing{"(none)", ""};
        const auto found = lines.find({module, check});
        return found != lines.end() ? found->second : missing;
    }
    // For a completed run this is the verdict, SUCCESS or FAILURE. When nothing was printed it is
    // empty, so comparing it fails cleanly instead of reading past an empty vector.
    std::string last() const { return text.empty() ? "" : text.back(); }
};

// Tells result lines from the heading, the summary and the verdict by their first word. The match
// is exact, so "SUCCESS" and "FAILURE" are not taken for results. A new status word must be added
// here, or its lines silently go missing from Report::lines.
bool isStatus(const std::string& word) {
    return word == "PASS" || word == "WARN" || word == "FAIL" || word == "CRASH" || word == "SKIP";
}

// Runs the built tool, with `environment` set ("NAME=value ..."); stderr
// joins stdout when `withErrors`.
Report validate(const std::string& arguments, bool withErrors = false, const std::string& environment = "") {
    // The parts are joined into one shell command: the environment stands in front as NAME=value
    // assignments for this one run, and the arguments are subject to shell quoting. That is why
    // the tests put regular expressions in single quotes.
    const vt::CommandResult result = vt::runCommand(environment + " " + vt::kHostExe + " validate " + arguments +
                                                    (withErrors ? " 2>&1" : " 2>/dev/null"));
    // Status and raw output are set at once. The two empty containers are filled by the loop,
    // which walks the output line by line.
    Report run{result.status, result.out, {}, {}};
    std::istringstream in(result.out);
    for (std::string line; std::getline(in, line);) {
        run.text.push_back(line);
        std::istringstream words(line);
        std::string status, module, check;
        // Extraction skips runs of blanks, so the width of the report's columns does not matter.
        // Module and check names must not contain blanks themselves, or the fields would shift.
        words >> status >> module >> check;
        // The line has already been added to `text`, so skipping it here keeps it out of `lines`
        // alone.
        if (!isStatus(status)) continue;
        std::string detail;
        // Takes what is left after the third word, leading blanks included. When nothing is left
        // the read fails and `detail` stays empty, which suits a line without a detail.
        std::getline(words, detail);
        run.lines[{module, check}] = Line{status, detail};
    }
    return run;
}

// Ends in a blank so that callers can append a module name directly. The fixed seed makes every
// run of the faulty modules repeatable, which the tests need because they compare numbers and
// wording in the details.
std::string testModules() { return std::string("--modules ") + vt::kTestModuleDir + " --seed 7 "; }

// Asks the registry linked into this test for the number of checks, so the expected number of
// result lines follows when a check is added or removed.
std::size_t checkCount() { return vh::validate::allChecks().size(); }

// --- the shipped modules ---------------------------------------------------------------

TEST(ValidateShipped, AllFourModulesPassWithTheDomesKnownWarnings) {
    const Report run = validate("Tamsorel TSDome1 TSDome2 TSDome3 --seed 7");
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.last(), "SUCCESS") << run.out;
    // Each module must report each check once. Without this, the loop below would pass over a
    // missing result, since it looks only at lines that exist.
    ASSERT_EQ(run.lines.size(), 4 * checkCount()) << run.out;
    const std::set<std::string> domeWarnings = {"definition.unit-directions", "definition.idle-thrusters",
                                                "definition.unused-textures"};
    for (const auto& [key, line] : run.lines) {
        const auto& [module, check] = key;
        // Three checks may warn for the three domes and none for the carrier, which makes nine
        // WARN lines in all. The comparison is exact, so a warning that disappears fails the test
        // just as a new one does.
        const bool warned = module != "Tamsorel" && domeWarnings.count(check) > 0;
        EXPECT_EQ(line.status, warned ? "WARN" : "PASS") << module << " " << check << ": " << line.detail;
    }
    // The warnings name what they found.
    EXPECT_NE(run.at("TSDome1", "definition.unit-directions").detail.find("(0, 0.1, 0) has length 0.1"),
              std::string::npos);
    EXPECT_NE(run.at("TSDome2", "definition.unused-textures").detail.find("\"RWN_Strobe_White\""), std::string::npos);
    // A dome is tried on a carrier's mount, the carrier with domes on its mounts.
    EXPECT_NE(run.at("TSDome3", "keys.modifiers").detail.find("rides on a Tamsorel vessel's point \"D1\""),
              std::string::npos);
    EXPECT_NE(run.at("Tamsorel", "timestep.attachment-states").detail.find("carries 6 TSDome1 vessels"),
              std::string::npos);
    EXPECT_NE(run.at("TSDome1", "timestep.attachment-states").detail.find("asked to be deleted"), std::string::npos);
}

TEST(ValidateShipped, StrictTurnsTheWarningsIntoFailuresAndJsonCarriesTheReport) {
    // The process id keeps test processes running side by side from writing the same file. Both
    // runs below use this one path, so the lenient document has to be parsed before the strict run
    // replaces it.
    const fs::path json = fs::temp_directory_path() / ("validate-test-" + std::to_string(getpid()) + ".json");
    const Report lenient = validate("TSDome1 --seed 7 --include '^definition\\.' --json " + json.string());
    EXPECT_EQ(lenient.status, 0) << lenient.out;
    const nlohmann::json lenientJson = nlohmann::json::parse(std::ifstream(json));
    EXPECT_EQ(lenientJson["outcome"], "SUCCESS") << lenientJson;
    EXPECT_EQ(lenientJson["seed"], 7);
    const auto warned = std::find_if(lenientJson["results"].begin(), lenientJson["results"].end(), [](const auto& r) {
        return r["check"] == "definition.unit-directions";
    });
    // Must stop the test when the result is absent, because the next lines dereference the
    // iterator.
    ASSERT_NE(warned, lenientJson["results"].end()) << lenientJson;
    EXPECT_EQ((*warned)["group"], "definition");
    EXPECT_EQ((*warned)["status"], "WARN");

    const Report strict = validate("TSDome1 --seed 7 --include '^definition\\.' --strict --json " + json.string());
    EXPECT_EQ(strict.status, 1);
    EXPECT_EQ(strict.last(), "FAILURE");
    EXPECT_EQ(strict.at("TSDome1", "definition.unit-directions").status, "FAIL");
    // A check that passes leniently must still pass under --strict: the option raises warnings to
    // failures and leaves the rest alone.
    EXPECT_EQ(strict.at("TSDome1", "definition.handles").status, "PASS");
    const nlohmann::json strictJson = nlohmann::json::parse(std::ifstream(json));
    EXPECT_EQ(strictJson["outcome"], "FAILURE");
    // The three are the dome's known warnings, all in the definition group that --include selects:
    // unit-directions, idle-thrusters and unused-textures.
    EXPECT_EQ(strictJson["summary"]["failed"], 3) << strictJson;
    fs::remove(json);
}

// Standard output by any of its names holds the document alone; the text
// report goes to stderr then.
TEST(ValidateShipped, AReportOnStandardOutputByAnyNameIsTheDocumentAlone) {
    for (const char* name : {"-", "/dev/stdout"}) {
        // Runs with stderr discarded, so `out` holds standard output alone and the text report,
        // sent to stderr, cannot be mistaken for part of the document.
        const Report run = validate("TSDome1 --seed 7 -q --include '^definition\\.handles$' --json " + std::string(name));
        EXPECT_EQ(run.status, 0) << name;
        // accept() wants the whole input to be one JSON value. A single report line before or
        // after the document would make it return false.
        EXPECT_TRUE(nlohmann::json::accept(run.out)) << name << ": " << run.out;
    }
}

// A socket cannot be opened as a file: refused before any check runs.
TEST(ValidateShipped, AReportThatCannotBeOpenedIsRefusedBeforeAnyCheckRuns) {
    st::TempDir dir;
    const fs::path socketPath = dir / "report.sock";
    // Binding is enough to create the socket's entry in the file system, so listen() is not called
    // and nothing ever connects.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The copy is cut to the size of sun_path and ends with a NUL. The temporary directory's path
    // must be short enough to fit, or the socket would be bound under a different name from the
    // one passed to --json.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // stderr is joined in because the refusal is looked for in `out`, together with the proof that
    // no result line was printed.
    const Report run = validate("TSDome1 --seed 7 --json " + socketPath.string(), true);
    ::close(listener);
    EXPECT_EQ(run.status, 2) << run.out;
    EXPECT_NE(run.out.find("vessel-host validate: --json " + socketPath.string() + ": is a socket, which cannot be opened as a file"),
              std::string::npos)
        << run.out;
    EXPECT_TRUE(run.lines.empty()) << run.out;
}

TEST(ValidateShipped, AModuleFileMayBeNamedByPathAndChecksRunInProcessToo) {
    const std::string file = (fs::path(vt::kShippedModuleDir) / "Tamsorel.so").string();
    // The quotes keep the shell from acting on the parentheses and the bar. Although the module is
    // given as a path, its results are listed under the file's name without the extension,
    // "Tamsorel".
    const Report run = validate(file + " --seed 7 --in-process --include '^(state|load)\\.'");
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.at("Tamsorel", "state.round-trip").status, "PASS") << run.out;
    EXPECT_EQ(run.at("Tamsorel", "load.reload").status, "PASS") << run.out;
    // Eight is the number of checks in the state and load groups together. Unlike checkCount(), it
    // must be changed by hand when either group gains or loses one.
    EXPECT_EQ(run.lines.size(), 8u) << run.out;
}

TEST(ValidateShipped, TheSeedIsAlwaysPrinted) {
    // The pattern names no group, yet it selects a check: --include finds its expression anywhere
    // in a name unless it is anchored with ^ or $.
    EXPECT_NE(validate("TSDome1 --include exit-null --seed 4242").out.find("seed 4242"), std::string::npos);
    // Without --seed the tool picks one and says which, on its first line and in the summary.
    const Report chosen = validate("TSDome1 --include exit-null");
    const std::size_t at = chosen.text.at(0).find("; seed ");
    ASSERT_NE(at, std::string::npos) << chosen.out;
    // "; seed " is 7 characters long, so the number starts at at + 7 and runs to the next blank.
    // For "; seed 4242 (repeat" the length is the blank's position minus at minus 7, which gives 4
    // and the text "4242".
    const std::string seed = chosen.text[0].substr(at + 7, chosen.text[0].find(' ', at + 7) - at - 7);
    // all_of is true for an empty range, so the digit test on the next line would let an empty
    // seed through without this one.
    EXPECT_FALSE(seed.empty());
    EXPECT_TRUE(std::all_of(seed.begin(), seed.end(), [](char c) { return c >= '0' && c <= '9'; })) << seed;
    EXPECT_NE(chosen.text[0].find("(repeat with --seed " + seed + ")"), std::string::npos) << chosen.out;
    // Ties the summary to the heading: it must end in the same seed, with the verdict on the very
    // next line.
    EXPECT_NE(chosen.out.find("; seed " + seed + "\nSUCCESS"), std::string::npos) << chosen.out;
}

TEST(ValidateShipped, ListNamesEveryCheckWithItsGroup) {
    const Report all = validate("--list");
    EXPECT_EQ(all.status, 0);
    // One line for each check and nothing else, so neither a heading nor a verdict belongs in the
    // output of --list.
    EXPECT_EQ(all.text.size(), checkCount());
    for (const vh::validate::Check& check : vh::validate::allChecks()) {
        EXPECT_NE(all.out.find(std::string(check.group) + " "), std::string::npos);
        EXPECT_NE(all.out.find(std::string(check.name) + " "), std::string::npos);
        // The name must start with its group and a dot: for the group "load" the first 5
        // characters must be "load.". Patterns such as '^load\\.' used throughout these tests
        // select a whole group on the strength of this rule.
        EXPECT_EQ(check.name.substr(0, check.group.size() + 1), std::string(check.group) + ".");
    }
    const Report load = validate("--list --include '^load\\.' --exclude reload");
    // --exclude is applied on top of --include: load.reload matches both expressions and is
    // dropped, which leaves the group's other three checks.
    EXPECT_EQ(load.text.size(), 3u) << load.out;
}

// --- deliberately faulty modules -----------------------------------------------------------

struct Fault {
    const char* module;
    const char* check;      // the check meant to catch it
    const char* status;     // how it must fail
    const char* detail;     // what the detail must say
    // When false, the fault is expected to show in other checks too, and their results are not
    // examined. A module that crashes in its timestep, for example, breaks more than one check
    // that runs timesteps.
    bool onlyThisCheck;     // no other check fails or crashes
};

// GoogleTest finds this overload by the argument's type and uses it to describe the parameter in
// its output. Without it, the struct would be shown as raw bytes.
void PrintTo(const Fault& fault, std::ostream* out) { *out << fault.module; }

class ValidateFaulty : public testing::TestWithParam<Fault> {};

TEST_P(ValidateFaulty, IsCaughtByTheCheckMeantForIt) {
    const Fault& fault = GetParam();
    const Report run = validate(testModules() + fault.module);
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_EQ(run.last(), "FAILURE");
    // A faulty module must still yield a line for each check. One fault may fail a check or cause
    // it to be skipped, but may not make results vanish.
    ASSERT_EQ(run.lines.size(), checkCount()) << run.out;
    const Line& caught = run.at(fault.module, fault.check);
    // The status is compared as well as the text, because a fault that should be a FAIL must not
    // turn up as a CRASH, nor the other way round.
    EXPECT_EQ(caught.status, fault.status) << caught.detail;
    EXPECT_NE(caught.detail.find(fault.detail), std::string::npos) << caught.detail;
    if (!fault.onlyThisCheck) return;
    for (const auto& [key, line] : run.lines) {
        if (key.second == fault.check) continue;
        // SKIP is accepted because a check may be unable to run on a broken module. WARN is not,
        // so a faulty module must be free of unrelated findings.
        EXPECT_TRUE(line.status == "PASS" || line.status == "SKIP") << key.second << ": " << line.detail;
    }
}

// No name generator is given, so GoogleTest numbers these cases by position and inserting a row
// renumbers those after it. The module named in each row is printed through PrintTo.
INSTANTIATE_TEST_SUITE_P(
    EachFault, ValidateFaulty,
    testing::Values(
        Fault{"faulty_missing_entry", "load.entry-points", "FAIL", "missing ovcTimestep", true},
        Fault{"faulty_undefined_symbol", "load.resolve-now", "FAIL",
              "undefined symbol: _Z15oapiFlashLightsP15OvcVesselObject (oapiFlashLights(OvcVesselObject*)); it does "
              "load with lazy binding",
              true},
        Fault{"faulty_leak", "lifecycle.many-vessels", "FAIL", "heap in use grew by", false},
        Fault{"faulty_shared_state", "lifecycle.interleaved", "FAIL",
              "the first vessel behaves differently beside a second", false},
        Fault{"faulty_caps_outside", "definition.caps-only", "FAIL",
              "CreateThruster((0, 0, 0), (0, 0, 1), 0.01, propellant#0, 1000, 0, 101400) during ovcTimestep", false},
        Fault{"faulty_foreign_handle", "definition.handles", "FAIL",
              "SetThrusterLevel during ovcConsumeBufferedKey: a thruster handle the host did not give this vessel",
              true},
        Fault{"faulty_level", "definition.levels", "FAIL",
              "SetThrusterLevel during ovcConsumeBufferedKey: level 1.5 outside 0 to 1 for thruster 0", true},
        Fault{"faulty_key_filter", "keys.modifiers", "FAIL",
              "K (37) down with LSHIFT consumed; expected nothing with Shift consumed", true},
        Fault{"faulty_timestep_crash", "timestep.frame-lengths", "CRASH", "", false},
        Fault{"faulty_non_finite", "timestep.frame-lengths", "FAIL",
              "zero-length frames at simt 0, frame 1 (simt 0, dt 0): SetPropellantMass during ovcTimestep: "
              "non-finite argument nan ignored",
              true},
        Fault{"faulty_lost_lines", "state.unknown-lines", "FAIL",
              "1 of 12 lines reached ParseScenarioLineEx; expected every line of the block", false},
        Fault{"faulty_alloc_per_frame", "realtime.timestep", "FAIL",
              "1200 of 1200 timesteps allocated (1200 allocations; first: ovcTimestep in frame 1 (simt 0.05)", true}));

// One refused or corrected host call in one entry point (tests/modules/faulty_call.cpp):
// every kind the host records, from every entry point the checks drive, fails
// the check meant for its kind, naming the call and the entry point, with or
// without --strict, and no other check but those that must see it too.
struct RefusedCall {
    const char* module;
    const char* check;
    const char* detail;
    // Checks that must fail besides `check`. The list is exact: a check in it that passes is an
    // error, and so is a failing one left out of it.
    std::vector<std::string> alsoFailing;
};

void PrintTo(const RefusedCall& fault, std::ostream* out) { *out << fault.module; }

class ValidateRefusedCall : public testing::TestWithParam<RefusedCall> {};

TEST_P(ValidateRefusedCall, FailsTheCheckMeantForItsKind) {
    const RefusedCall& fault = GetParam();
    // The faults must fail either way, so the expected results are the same for both runs. The
    // blank in " --strict" separates it from the module name placed before it.
    for (const char* mode : {"", " --strict"}) {
        SCOPED_TRACE(mode);
        const Report run = validate(testModules() + fault.module + mode);
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_EQ(run.last(), "FAILURE");
        ASSERT_EQ(run.lines.size(), checkCount()) << run.out;
        const Line& caught = run.at(fault.module, fault.check);
        EXPECT_EQ(caught.status, "FAIL") << caught.detail;
        EXPECT_NE(caught.detail.find(fault.detail), std::string::npos) << caught.detail;
        for (const auto& [key, line] : run.lines) {
            const std::string& check = key.second;
            // For faulty_inf_mass_timestep this is true for three checks: definition.finite, and
            // the two timestep checks whose frames make the same refused call. All the others must
            // then be PASS, and here neither SKIP nor WARN will do.
            const bool fails = check == fault.check || std::find(fault.alsoFailing.begin(), fault.alsoFailing.end(),
                                                                 check) != fault.alsoFailing.end();
            EXPECT_EQ(line.status, fails ? "FAIL" : "PASS") << check << ": " << line.detail;
        }
    }
}

// The cases are named after their modules, which works because those names hold only letters,
// digits and underscores. GoogleTest also requires distinct names, so a module can stand in one
// row only.
INSTANTIATE_TEST_SUITE_P(
    EachKindAndEntryPoint, ValidateRefusedCall,
    testing::Values(
        RefusedCall{"faulty_nan_level_key", "definition.finite",
                    "SetThrusterLevel during ovcConsumeBufferedKey: non-finite argument nan ignored", {}},
        RefusedCall{"faulty_inf_mass_timestep", "definition.finite",
                    "SetPropellantMass during ovcTimestep: non-finite argument inf ignored",
                    {"timestep.frame-lengths", "timestep.attachment-states"}},
        RefusedCall{"faulty_nan_size_caps", "definition.finite",
                    "2 refused calls: SetSize during ovcSetClassCaps: non-finite argument nan ignored", {}},
        RefusedCall{"faulty_nan_thruster_caps", "definition.finite",
                    "CreateThruster during ovcSetClassCaps: non-finite argument nan ignored", {}},
        RefusedCall{"faulty_nan_level_load", "definition.finite",
                    "SetThrusterLevel during ovcLoadStateEx: non-finite argument nan ignored", {}},
        RefusedCall{"faulty_inf_mass_save", "definition.finite",
                    "SetPropellantMass during ovcSaveState: non-finite argument inf ignored", {}},
        RefusedCall{"faulty_nan_level_exit", "definition.finite",
                    "SetThrusterLevel during ovcExit: non-finite argument nan ignored", {}},
        RefusedCall{"faulty_over_level_exit", "definition.levels",
                    "SetThrusterLevel during ovcExit: level 1.5 outside 0 to 1 for thruster 0", {}},
        RefusedCall{"faulty_null_handle_save", "definition.handles",
                    "SetThrusterLevel during ovcSaveState: a thruster handle the host did not give this vessel", {}},
        RefusedCall{"faulty_no_mesh_load", "definition.arguments",
                    "SetMeshVisibilityMode during ovcLoadStateEx: no mesh 7", {}},
        RefusedCall{"faulty_new_tank_exit", "definition.caps-only", "CreatePropellantResource(1, -1, 1) during ovcExit",
                    {}}),
    [](const testing::TestParamInfo<RefusedCall>& row) { return std::string(row.param.module); });

TEST(ValidateCrashes, ACrashIsReportedWithItsSignalAndTheOtherModulesStillReport) {
    // The crashing module comes first on purpose: the module after it shows that a crash does not
    // end the run.
    const Report run = validate(testModules() + "faulty_timestep_crash TSDome1");
    EXPECT_EQ(run.status, 1);
    const Line& crash = run.at("faulty_timestep_crash", "timestep.attachment-states");
    EXPECT_EQ(crash.status, "CRASH");
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer handles the signal itself and ends the process with an exit status, so
    // under it either wording is accepted.
    EXPECT_TRUE(crash.detail.find("signal") != std::string::npos || crash.detail.find("status") != std::string::npos)
        << crash.detail;
#else
    EXPECT_NE(crash.detail.find("killed by signal 11 (SIGSEGV"), std::string::npos) << crash.detail;
#endif
    // Checks that run no timestep are unharmed, and so is the other module.
    EXPECT_EQ(run.at("faulty_timestep_crash", "keys.modifiers").status, "PASS");
    EXPECT_EQ(run.at("faulty_timestep_crash", "lifecycle.many-vessels").status, "PASS");
    for (const vh::validate::Check& check : vh::validate::allChecks()) {
        // A result that was lost reads as "(none)" and fails the next line, so this loop proves
        // that the dome's checks all ran as well as that none failed. WARN is allowed for the
        // dome's known warnings.
        const std::string status = run.at("TSDome1", std::string(check.name)).status;
        EXPECT_TRUE(status == "PASS" || status == "WARN") << check.name << ": " << status;
    }
}

TEST(ValidateCrashes, AHangIsKilledAtTheTimeLimit) {
    // One check is selected so that the run waits for a single one-second limit and not for one in
    // each check that runs timesteps.
    const Report run = validate(testModules() + "faulty_hang --timeout 1 --include '^timestep\\.frame-lengths$'");
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_EQ(run.last(), "FAILURE");
    const Line& hang = run.at("faulty_hang", "timestep.frame-lengths");
    EXPECT_EQ(hang.status, "CRASH");
    EXPECT_NE(hang.detail.find("no result within 1 s (a hang?): killed"), std::string::npos) << hang.detail;
}

// --- modules that break a check ----------------------------------------------------------

// The report's result lines as they were printed.
std::vector<std::string> resultLines(const Report& run) {
    // Keeps result lines apart even when module and check are the same, which Report::lines cannot
    // do. The status must start in the first column. A line without a blank is tested whole,
    // because find() then returns npos.
    std::vector<std::string> out;
    for (const std::string& line : run.text)
        if (isStatus(line.substr(0, line.find(' ')))) out.push_back(line);
    return out;
}

// The faulty module's vessels hang on the carrier's mounts in the carrier's
// check, and break it there: the fault is the partner's, not the carrier's.
TEST(ValidateFaults, AFaultIsChargedToTheModuleThatMadeItAndNamesItsEntryPoint) {
    struct Row {
        const char* how;
        const char* what;
    } const rows[] = {
        {"throw", "let std::runtime_error (\"a fault of the module's own\") out of ovcTimestep of vessel"},
        {"throw-int", "let int out of ovcTimestep of vessel"},
        {"segv", "crashed in ovcTimestep of vessel"},
        {"exit", "called exit() in ovcTimestep of vessel"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.how);
        // One check on two modules gives two results. The first is the carrier's check, broken by
        // its partner, and the second is the partner's own check. Both are charged to faulty_entry
        // under the same check name, so they would overwrite each other in `lines`.
        const Report run = validate(testModules() + "Tamsorel faulty_entry --include '^timestep\\.attachment-states$'",
                                    false, "VESSEL_TEST_FAULT=ovcTimestep:" + std::string(row.how));
        EXPECT_EQ(run.status, 1) << run.out;
        const std::vector<std::string> lines = resultLines(run);
        // The lines are indexed below, so any other number has to stop the test here.
        ASSERT_EQ(lines.size(), 2u) << run.out;
        const std::string fault = std::string("module \"faulty_entry\" (\"") + VESSEL_TEST_MODULE_DIR +
                                  "/faulty_entry.so\") " + row.what;
        // rfind with position 0 can match only at the start, so a result of 0 means that the line
        // begins with this text. The whole line is not compared because the way the process ended
        // follows. The double blanks are the report's own column gaps and are part of the
        // comparison.
        EXPECT_EQ(lines[0].rfind("CRASH faulty_entry  timestep.attachment-states  as a partner in the check of "
                                 "Tamsorel: " + fault + " \"partner-child-0\"",
                                 0),
                  0u)
            << lines[0];
        EXPECT_EQ(lines[1].rfind("CRASH faulty_entry  timestep.attachment-states  " + fault, 0), 0u) << lines[1];
    }
}

// Processes whose name is "faulty-orphan" and whose ids are among the files
// of `dir`, not yet ended.
std::vector<std::string> livingOrphans(const fs::path& dir, std::size_t& started) {
    std::vector<std::string> alive;
    // Counts the processes that were started, ended or not, so that the caller can tell "all have
    // ended" from "none was ever started".
    started = 0;
    for (const fs::directory_entry& file : fs::directory_iterator(dir)) {
        ++started;
        const fs::path proc = fs::path("/proc") / file.path().filename();
        // For a process that is gone these files do not open, the strings stay empty and the entry
        // is not counted as alive.
        std::ifstream comm(proc / "comm"), stat(proc / "stat");
        std::string name, pid, command, state;
        std::getline(comm, name);
        // The stat file begins with the id, the command in parentheses and the state. Reading the
        // command as one word is right for "(faulty-orphan)", which has no blank, and other
        // commands are ruled out by the name test below.
        stat >> pid >> command >> state;
        // The name is compared because the system may have given an ended process's id to another
        // one. State Z is a process that has ended but has not been collected by its parent, so it
        // does not count as living.
        if (name == "faulty-orphan" && state != "Z") alive.push_back(pid);
    }
    return alive;
}

TEST(ValidateFaults, WhatAChecksProcessStartsEndsWithTheCheck) {
    const fs::path dir = fs::temp_directory_path() / ("vessel-orphans-" + std::to_string(getpid()));
    fs::create_directories(dir);
    // The module forks in its timestep and the groups chosen run many of those. The folder must
    // exist before the run, since the module leaves there one file for each process it starts,
    // named by its id.
    const Report run = validate(testModules() + "faulty_entry --include '^(timestep|realtime|state)\\.' --timeout 60",
                                false, "VESSEL_TEST_FAULT=ovcTimestep:fork VESSEL_TEST_FAULT_DIR=" + dir.string());
    EXPECT_EQ(run.status, 0) << run.out;
    for (const std::string& line : resultLines(run)) EXPECT_EQ(line.rfind("PASS", 0), 0u) << line;
    std::size_t started = 0;
    // This call also sets `started`, so it must come before the expectation on that number.
    EXPECT_EQ(livingOrphans(dir, started), std::vector<std::string>{});
    EXPECT_GT(started, 6u) << "the module started processes in every check";
    fs::remove_all(dir);
}

TEST(ValidateFaults, WhatAModulePrintsReachesTheReportEscaped) {
    const Report run = validate(testModules() + "faulty_entry --include '^timestep\\.frame-lengths$'", false,
                                "VESSEL_TEST_FAULT=ovcTimestep:noise");
    const Line& crash = run.at("faulty_entry", "timestep.frame-lengths");
    EXPECT_EQ(crash.status, "CRASH");
    EXPECT_NE(crash.detail.find("let std::runtime_error (\"noise \\x1b[2J\\x07 \\xff\\xfe end\")"), std::string::npos)
        << crash.detail;
    // The raw bytes are looked for in the whole output, not just in the detail. A failure prints
    // the byte as a number, so the test's own log stays free of control characters.
    for (char raw : {'\x1b', '\x07', '\xff'}) EXPECT_EQ(run.out.find(raw), std::string::npos) << int{raw};
}

TEST(ValidateFaults, ACheckProcessRunsUnderTheMemoryLimit) {
    if (!vh::validate::memoryLimitApplies()) GTEST_SKIP() << "no memory limit in this build";
    // Ends in the option's name so that each run below can append its own limit, in MiB.
    const std::string hog = testModules() + "faulty_entry --include '^timestep\\.frame-lengths$' --memory-limit ";
    const std::string fault = "VESSEL_TEST_FAULT=ovcTimestep:hog";
    const Report limited = validate(hog + "512", false, fault);
    const Line& crash = limited.at("faulty_entry", "timestep.frame-lengths");
    EXPECT_EQ(crash.status, "CRASH");
    EXPECT_NE(crash.detail.find("let std::bad_alloc (\"std::bad_alloc\") out of ovcTimestep"), std::string::npos)
        << crash.detail;
    // The counterpart run: with 0, meaning no limit, the same module passes. This shows that the
    // crash above came from the limit and not from the module alone.
    EXPECT_EQ(validate(hog + "0", false, fault).at("faulty_entry", "timestep.frame-lengths").status, "PASS");
}

// --- the fork server ----------------------------------------------------------------------

// Every way a module ends a check's process, forked by the fork server: the
// check is a crash, the module and entry point named, as when each check ran
// the tool again.
struct Ending {
    const char* how;         // VESSEL_TEST_FAULT=ovcTimestep:HOW
    const char* note;        // what the detail says first (after the module's name and file)
    // Starts with a blank where it follows a note, because the two are joined directly and
    // compared as one text.
    const char* withSignal;  // how the process ended, where no sanitizer takes the signal over
};

void PrintTo(const Ending& ending, std::ostream* out) { *out << ending.how; }

class ValidateForkServer : public testing::TestWithParam<Ending> {};

TEST_P(ValidateForkServer, ReportsAModuleThatEndsItsCheckAsBefore) {
    const Ending& ending = GetParam();
    const Report run = validate(testModules() + "faulty_entry --include '^timestep\\.frame-lengths$'", false,
                                "VESSEL_TEST_FAULT=ovcTimestep:" + std::string(ending.how));
    EXPECT_EQ(run.status, 1) << run.out;
    const Line& crash = run.at("faulty_entry", "timestep.frame-lengths");
    EXPECT_EQ(crash.status, "CRASH") << crash.detail;
    // Removes the column blanks that validate() leaves in front, so that positions count from the
    // first word of the detail.
    const std::string detail = crash.detail.substr(crash.detail.find_first_not_of(' '));
    const std::string module = std::string("module \"faulty_entry\" (\"") + VESSEL_TEST_MODULE_DIR + "/faulty_entry.so\") ";
    // _exit() ends a process without running exit handlers, so no module or entry point is named
    // for it and the expected note is empty. An empty text is found at 0 in any detail, which
    // leaves the comparison below to decide that case.
    const std::string note = ending.note[0] == '\0' ? "" : module + ending.note;
    EXPECT_EQ(detail.find(note), 0u) << detail;
#if !defined(__SANITIZE_ADDRESS__)
    // The cut is made at the last " (", where the duration starts. Searching from the front would
    // stop too early, since "(killed by signal 6 (SIGABRT, Aborted))" contains that sequence
    // twice.
    EXPECT_EQ(detail.substr(0, detail.rfind(" (")), note + ending.withSignal) << detail;  // the duration left off
#endif
}

// exit, quick_exit and terminate are noticed and end with status 1 and a note, while _exit passes
// with the module's own status 3. The generator turns whatever GoogleTest does not accept in a
// name into an underscore, and "exit" and "_exit" remain distinct.
INSTANTIATE_TEST_SUITE_P(
    EachEnding, ValidateForkServer,
    testing::Values(
        Ending{"segv", "crashed in ovcTimestep of vessel \"vessel\"", " (killed by signal 11 (SIGSEGV, Segmentation fault))"},
        Ending{"overflow", "crashed in ovcTimestep of vessel \"vessel\"", " (killed by signal 11 (SIGSEGV, Segmentation fault))"},
        Ending{"bus", "crashed in ovcTimestep of vessel \"vessel\"", " (killed by signal 7 (SIGBUS, Bus error))"},
        Ending{"fpe", "crashed in ovcTimestep of vessel \"vessel\"", " (killed by signal 8 (SIGFPE, Floating point exception))"},
        Ending{"abort", "crashed in ovcTimestep of vessel \"vessel\"", " (killed by signal 6 (SIGABRT, Aborted))"},
        Ending{"exit", "called exit() in ovcTimestep of vessel \"vessel\"", " (exited with status 1)"},
        Ending{"quick_exit", "called quick_exit() in ovcTimestep of vessel \"vessel\"", " (exited with status 1)"},
        Ending{"terminate",
               "ended the process with std::runtime_error (\"a fault where none may leave\") in ovcTimestep of vessel "
               "\"vessel\"",
               " (exited with status 1)"},
        Ending{"_exit", "", "the check process exited with status 3 without a result"}),
    [](const testing::TestParamInfo<Ending>& row) {
        std::string name = row.param.how;
        std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
        return name;
    });

// The processes that ran faulty_entry's initialisation ("load:mark"): each
// process's id, and for every load its parent's id and its open descriptors.
struct Load {
    std::string parent;
    // A comma-separated list without blanks, such as "0,1,2,3", so that moduleLoads() can read it
    // as one word.
    std::string descriptors;
};

// Reads one file for each process, named by its id, with two words for each load. A process that
// loads the module several times gets several entries under one key, and a file without a complete
// pair gets no key at all.
std::map<std::string, std::vector<Load>> moduleLoads(const fs::path& dir) {
    std::map<std::string, std::vector<Load>> loads;
    for (const fs::directory_entry& file : fs::directory_iterator(dir)) {
        std::ifstream in(file.path());
        for (Load load; in >> load.parent >> load.descriptors;) loads[file.path().filename().string()].push_back(load);
    }
    return loads;
}

// A process that found the module loaded already (inherited from the one it
// was forked from) would not run the module's initialisation: each check's
// process runs it itself, and the tool, their parent, never does. Each holds
// its standard streams and its result descriptor and nothing else: not the
// report file the tool has open, nor another check's pipes.
TEST(ValidateForkServerLoads, EachChecksProcessLoadsTheModuleItselfAndHoldsOnlyItsOwnDescriptors) {
    st::TempDir dir;
    // A folder of its own for the marks, because moduleLoads() takes every file it finds for a
    // process and would otherwise read report.json as one.
    fs::create_directories(dir / "marks");
    // Three jobs let checks overlap, so that pipes of several checks are open at once, and --json
    // gives the tool an open file. Both are descriptors that a forked process could inherit by
    // mistake.
    const Report run =
        validate(testModules() + "faulty_entry --include '^(lifecycle|state)\\.' --jobs 3 --json " +
                     (dir / "report.json").string(),
                 false, "VESSEL_TEST_FAULT=load:mark VESSEL_TEST_FAULT_DIR=" + (dir / "marks").string());
    EXPECT_EQ(run.status, 0) << run.out;
    ASSERT_EQ(run.lines.size(), 8u) << run.out;
    const auto loads = moduleLoads(dir / "marks");
    // Keys are process ids, so equal sizes mean that no two checks shared a process. How often a
    // check loads the module within its own process is left open.
    EXPECT_EQ(loads.size(), run.lines.size()) << "one process per check, each loading the module";
    std::set<std::string> parents;
    for (const auto& [process, each] : loads)
        for (const Load& load : each) {
            parents.insert(load.parent);
            // 0 to 2 are the standard streams and 3 is the result descriptor. A higher number
            // would be something inherited from the tool.
            EXPECT_EQ(load.descriptors, "0,1,2,3") << "process " << process;
        }
    // Has to hold before the set's first element is read below. That element is the tool's own id,
    // which must not appear among the processes that loaded the module.
    ASSERT_EQ(parents.size(), 1u) << "every check's process is a child of the tool";
    EXPECT_EQ(loads.count(*parents.begin()), 0u) << "the tool loaded the module itself";
}

TEST(Printable, ControlBytesAndWhatIsNotUtf8AreEscapedAndTheRestKept) {
    struct Row {
        // A std::string and not a char pointer, so that the last row can hold a NUL. Its length of
        // 12 is given because a literal alone would be cut at the NUL: 4 characters, the NUL, then
        // 7 more.
        std::string text;
        std::string shown;
    } const rows[] = {
        {"plain text, tabs\tand newlines\n", "plain text, tabs\\x09and newlines\\x0a"},
        {"\x1b[31mred\x1b[0m\x7f", "\\x1b[31mred\\x1b[0m\\x7f"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x9a\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x9a\x80"},  // é € rocket
        {"c1 \xc2\x9b control", "c1 \\xc2\\x9b control"},
        {"stray \xff and \x80", "stray \\xff and \\x80"},
        {"cut \xe2\x82", "cut \\xe2\\x82"},
        {"overlong \xc0\xaf \xe0\x80\xaf", "overlong \\xc0\\xaf \\xe0\\x80\\xaf"},
        {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
        {"beyond \xf4\x90\x80\x80", "beyond \\xf4\\x90\\x80\\x80"},
        {std::string("nul \0 inside", 12), "nul \\x00 inside"},
    };
    // Invalid sequences are escaped byte by byte: \xe2\x82 lacks the third byte of the euro sign,
    // \xed\xa0\x80 would be the surrogate U+D800, and \xf4\x90\x80\x80 would be U+110000, one past
    // the last code point. \xc2\x9b is valid UTF-8 but encodes the control character U+009B, so it
    // is escaped too.
    for (const Row& row : rows) EXPECT_EQ(vh::printable(row.text), row.shown) << row.shown;
}

// --- bad command lines -----------------------------------------------------------------------

struct BadCall {
    // Pasted into the shell command as it stands, hence the quotes around the lone parenthesis.
    const char* arguments;
    const char* message;
};

void PrintTo(const BadCall& call, std::ostream* out) { *out << call.arguments; }

class ValidateUsage : public testing::TestWithParam<BadCall> {};

TEST_P(ValidateUsage, IsRefusedWithStatusTwoBeforeAnythingRuns) {
    // Joins stderr, so that the message and any result line printed by mistake are both in `out`.
    const Report run = validate(GetParam().arguments, true);
    // 2 sets a refused command line apart from 1, which means that checks ran and failed.
    EXPECT_EQ(run.status, 2) << run.out;
    EXPECT_NE(run.out.find(GetParam().message), std::string::npos) << run.out;
    EXPECT_TRUE(run.lines.empty()) << run.out;
    EXPECT_EQ(run.out.find("SUCCESS"), std::string::npos);
}

// The two "no check selected" rows reach it from both sides: one includes a name that does not
// exist, the other excludes ".", which matches any name.
INSTANTIATE_TEST_SUITE_P(
    EachMistake, ValidateUsage,
    testing::Values(BadCall{"", "no module given"}, BadCall{"NoSuchVessel", "no module for class \"NoSuchVessel\""},
                    BadCall{"./missing/Module.so", "./missing/Module.so: no such module file"},
                    BadCall{"TSDome1 --include nothing-matches", "no check selected"},
                    BadCall{"TSDome1 --exclude .", "no check selected"},
                    BadCall{"TSDome1 --include '('", "--include \"(\": not a regular expression"},
                    BadCall{"TSDome1 TSDome1", "module TSDome1 given twice"},
                    BadCall{"TSDome1 --modules /no/such/dir", "--modules /no/such/dir: no such directory"},
                    BadCall{"TSDome1 --json /no/such/dir/report.json", "--json /no/such/dir/report.json: the folder /no/such/dir does not exist"},
                    BadCall{"TSDome1 --timeout 0", "--timeout must be above 0 and at most 86400 seconds"},
                    BadCall{"TSDome1 --memory-limit 10", "--memory-limit must be at least 64 MiB, or 0 for none"}));

// --- the pieces -------------------------------------------------------------------------------

std::string hostLibrary() {
    // Finds the file of the host library by asking the dynamic loader which object holds one of
    // its functions, so no path has to be configured. An empty result means that the loader could
    // not tell, and the caller must test for it.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&vh::formatNumber), &info) == 0 || info.dli_fname == nullptr) return "";
    return info.dli_fname;
}

TEST(ElfSymbols, AModuleExportsExactlyTheSevenEntryPoints) {
    const auto symbols = vh::validate::readDynamicSymbols(fs::path(vt::kShippedModuleDir) / "TSDome2.so");
    std::vector<std::string> exported = vh::validate::exportedNames(symbols);
    std::sort(exported.begin(), exported.end());
    // Both lists are sorted and compared whole, so an additional export fails the test as surely
    // as a missing one. A new name has to be inserted in alphabetical order.
    EXPECT_EQ(exported, (std::vector<std::string>{"ovcConsumeBufferedKey", "ovcExit", "ovcInit", "ovcLoadStateEx",
                                                  "ovcSaveState", "ovcSetClassCaps", "ovcTimestep"}));
    // Its imports are there too, undefined: the host's VESSEL members.
    const bool importsSetSize = std::any_of(symbols.begin(), symbols.end(), [](const auto& s) {
        return !s.defined && vh::validate::demangle(s.name) == "VESSEL::SetSize(double) const";
    });
    EXPECT_TRUE(importsSetSize);
}

TEST(ElfSymbols, TheHostLibraryExportsItsVesselMembers) {
    const std::string library = hostLibrary();
    ASSERT_FALSE(library.empty());
    const auto exported = vh::validate::exportedNames(vh::validate::readDynamicSymbols(library));
    // This is the mangled form of VESSEL::SetSize(double) const, the same member that the previous
    // test finds undefined in a module. Together they show both ends of the link.
    EXPECT_NE(std::find(exported.begin(), exported.end(), "_ZNK6VESSEL7SetSizeEd"), exported.end());
}

TEST(ElfSymbols, AFileThatIsNoSoundElfObjectIsRefusedWithAReason) {
    const fs::path dir = fs::temp_directory_path() / ("validate-elf-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ifstream module(fs::path(vt::kShippedModuleDir) / "Tamsorel.so", std::ios::binary);
    // The damaged files are made from a real module, so each differs from a sound one in a single
    // respect.
    const std::string image((std::istreambuf_iterator<char>(module)), std::istreambuf_iterator<char>());
    struct Case {
        const char* name;
        std::string content;
        const char* reason;
    };
    std::string noSections = image;
    // In a 64-bit ELF header the 8 bytes at offset 0x28 hold the position of the section table.
    // The rest of the image stays whole, so the reader gets past the header and must check the
    // offset itself.
    noSections.replace(0x28, 8, std::string(8, '\x7f'));  // e_shoff far beyond the end
    const Case cases[] = {
        {"text.so", "not a module at all\n", "not an ELF file"},
        {"empty.so", "", "the ELF header lies outside the file"},
        {"header-only.so", image.substr(0, 64), "the section table lies outside the file"},
        {"truncated.so", image.substr(0, image.size() / 2), "outside the file"},
        {"wild-offsets.so", noSections, "outside the file"},
    };
    for (const Case& c : cases) {
        const fs::path file = dir / c.name;
        // The stream is a temporary, closed at the end of this statement, so the content is on
        // disk before the reader opens the file.
        std::ofstream(file, std::ios::binary) << c.content;
        try {
            vh::validate::readDynamicSymbols(file);
            // Reached only when no exception was thrown. It records the failure without leaving
            // the loop, so the remaining cases are still tried.
            ADD_FAILURE() << c.name << " was read";
        } catch (const vh::validate::ElfError& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.name << ": " << e.what();
        }
    }
    fs::remove_all(dir);
}

TEST(ChildProtocol, AnOutcomeCrossesThePipeIntactAndGarbageIsRefused) {
    const vh::validate::Outcome sent{{Status::warn, "thruster 4 direction (0, 0.1, 0)\nhas length 0.1", "Tamsorel"},
                                     std::chrono::nanoseconds(123456)};
    vh::validate::Outcome received;
    ASSERT_TRUE(vh::validate::decodeOutcome(vh::validate::encodeOutcome(sent), received));
    EXPECT_EQ(received.verdict.status, Status::warn);
    // The newline sent in the detail arrives as a blank. The encoded text is divided by newlines,
    // and one inside the detail would look like the start of another field.
    EXPECT_EQ(received.verdict.detail, "thruster 4 direction (0, 0.1, 0) has length 0.1");
    EXPECT_EQ(received.verdict.culprit, "Tamsorel");
    EXPECT_EQ(received.duration, sent.duration);
    // Each text breaks the format in its own way: fields missing, a status that does not exist, a
    // duration that is no number, no newline at the end, or a line too many. Without the demand
    // for a final newline, a message cut off in the middle could pass for a whole one.
    for (const char* garbage : {"", "PASS", "PASS\n12\n", "PASS\n12\n\n", "MAYBE\n1\n\nx\n", "PASS\nabc\n\nx\n",
                                "PASS\n1\n\nno end", "PASS\n1\n\nx\nmore\n"})
        EXPECT_FALSE(vh::validate::decodeOutcome(garbage, received)) << garbage;
}

TEST(ChildProtocol, AFaultNoteNamesTheModuleAndIsNeverAnOutcome) {
    // The word "fault", the module's name and what happened, each ended by a newline.
    const std::string note = "fault\nfaulty_entry\nmodule \"faulty_entry\" crashed in ovcTimestep of vessel \"V\"\n";
    const auto decoded = vh::validate::decodeFaultNote(note);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->module, "faulty_entry");
    EXPECT_EQ(decoded->what, "module \"faulty_entry\" crashed in ovcTimestep of vessel \"V\"");
    vh::validate::Outcome outcome;
    // "fault" is no status, so an outcome's decoder refuses the note, and the last text in the
    // loop below shows the reverse. Neither kind of message can be taken for the other.
    EXPECT_FALSE(vh::validate::decodeOutcome(note, outcome));
    for (const char* other : {"", "fault\n", "fault\nfaulty_entry\n", "fault\nfaulty_entry\nno end", "PASS\n1\n\nx\n"})
        EXPECT_FALSE(vh::validate::decodeFaultNote(other).has_value()) << other;
}

}  // namespace
