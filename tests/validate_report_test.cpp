// The validator's reports as CI systems and people read them: JUnit XML held
// against the JUnit schema, JSON parsed back, the text report's quiet,
// verbose and colour forms, and where each report goes.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "host/validate/check.h"
#include "host/validate/report.h"
#include "host/version.h"
#include "tests/support/host_fixture.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vh::validate::Status;

// Gives each test a directory of its own. The process id and the test's name are both in the path,
// so tests run in parallel processes do not overwrite each other's reports.
class ReportFiles : public testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("validate-report-" + std::to_string(getpid()) + "-" +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the built program through the shell. By default standard error is dropped, so out holds
// standard output alone. Tests about the other stream pass their own redirection.
vt::CommandResult host(const std::string& arguments, const std::string& redirect = "2>/dev/null") {
    return vt::runCommand(std::string(vt::kHostExe) + " " + arguments + " " + redirect);
}

// xmllint's verdict on `file` against the JUnit schema; empty when valid.
std::string schemaProblems(const fs::path& file) {
    const fs::path schema = fs::path(vt::kSourceDir) / "tests/data/junit.xsd";
    // xmllint writes its complaints to standard error, so they are merged into the captured output
    // to show up in the failed test.
    const vt::CommandResult result =
        vt::runCommand("xmllint --noout --schema '" + schema.string() + "' '" + file.string() + "' 2>&1");
    return result.status == 0 ? "" : result.out;
}

// A run with every status: a crash, a failure, skips (a module the host
// cannot load), warnings (a dome) and passes.
const std::string kMixedRun = std::string("--modules ") + vt::kTestModuleDir +
                              " faulty_timestep_crash faulty_level faulty_missing_entry TSDome1 --seed 7";

// Gives the JUnit element that a status must appear as. PASS and WARN give null: JUnit has no
// element for a warning, so a warned check counts as passed there and is told in the testcase's
// output.
const char* outcomeElement(const std::string& status) {
    if (status == "FAIL") return "failure";
    if (status == "CRASH") return "error";
    if (status == "SKIP") return "skipped";
    return nullptr;
}

// One run writes both reports, and the JSON serves as the reference for the XML. Validity against
// the schema is not enough, as a valid document could still tell other results.
TEST_F(ReportFiles, JunitHoldsToTheSchemaAndTellsWhatTheJsonTells) {
    const fs::path xml = dir / "report.xml";
    const fs::path report = dir / "report.json";
    const vt::CommandResult run =
        host("validate " + kMixedRun + " --junit " + xml.string() + " --json " + report.string());
    // A failed or crashed check makes the exit status 1, whereas refused arguments give 2.
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_EQ(schemaProblems(xml), "");

    const json document = json::parse(readFile(report));
    pugi::xml_document junit;
    ASSERT_TRUE(junit.load_file(xml.c_str()));
    const pugi::xml_node root = junit.child("testsuites");
    EXPECT_EQ(root.attribute("tests").as_ullong(), document["results"].size());
    EXPECT_EQ(root.attribute("failures").as_ullong(), document["summary"]["failed"].get<std::size_t>());
    EXPECT_EQ(root.attribute("errors").as_ullong(), document["summary"]["crashed"].get<std::size_t>());
    EXPECT_EQ(root.attribute("skipped").as_ullong(), document["summary"]["skipped"].get<std::size_t>());

    // One testsuite per module, in order, carrying the seed; one testcase per check.
    std::map<std::pair<std::string, std::string>, pugi::xml_node> cases;
    std::vector<std::string> suites;
    for (const pugi::xml_node suite : root.children("testsuite")) {
        suites.emplace_back(suite.attribute("name").value());
        // The path is relative to this suite, so each suite must carry the seed itself.
        EXPECT_STREQ(suite.select_node("properties/property[@name='seed']").node().attribute("value").value(), "7");
        // The suite's totals are recounted from its testcases, because a consumer may read either.
        std::size_t tests = 0, failures = 0, errors = 0, skipped = 0;
        for (const pugi::xml_node test : suite.children("testcase")) {
            // Several modules run the same checks, so the check's name alone would not be a unique
            // key.
            cases[{suite.attribute("name").value(), test.attribute("name").value()}] = test;
            ++tests;
            failures += test.child("failure") ? 1 : 0;
            errors += test.child("error") ? 1 : 0;
            skipped += test.child("skipped") ? 1 : 0;
        }
        EXPECT_EQ(suite.attribute("tests").as_ullong(), tests);
        EXPECT_EQ(suite.attribute("failures").as_ullong(), failures);
        EXPECT_EQ(suite.attribute("errors").as_ullong(), errors);
        EXPECT_EQ(suite.attribute("skipped").as_ullong(), skipped);
    }
    // The order is that of the modules on the command line, not alphabetical.
    EXPECT_EQ(suites, (std::vector<std::string>{"faulty_timestep_crash", "faulty_level", "faulty_missing_entry", "TSDome1"}));

    // Guards the comparison itself: should the test modules stop producing one of the five
    // statuses, its mapping would go unchecked without notice.
    std::set<std::string> statusesSeen;
    for (const json& result : document["results"]) {
        const std::string status = result["status"], detail = result["detail"];
        statusesSeen.insert(status);
        const auto found = cases.find({result["module"], result["check"]});
        ASSERT_NE(found, cases.end()) << result.dump();
        const pugi::xml_node test = found->second;
        EXPECT_EQ(test.attribute("classname").value(), result["module"].get<std::string>() + "." +
                                                           result["group"].get<std::string>());
        // JUnit counts in seconds and the JSON in milliseconds: 0.25 ms must appear as 0.00025.
        // The tolerance is one microsecond, so times rounded to whole milliseconds would fail.
        EXPECT_NEAR(test.attribute("time").as_double() * 1000.0, result["duration_ms"].get<double>(), 0.001);
        const char* element = outcomeElement(status);
        // All three elements are looked for, so that a failure also marked as skipped is caught.
        // The null check must come first, because a string cannot be compared with a null pointer.
        for (const char* kind : {"failure", "error", "skipped"})
            EXPECT_EQ(bool(test.child(kind)), element != nullptr && std::string(kind) == element)
                << status << " " << kind << " " << result.dump();
        if (element != nullptr) {
            EXPECT_EQ(test.child(element).attribute("message").value(), detail);
        }
        // Every outcome, a warning included, is told in the testcase's output.
        EXPECT_NE(std::string(test.child_value("system-out")).find(status + " "), std::string::npos) << status;
        EXPECT_NE(std::string(test.child_value("system-out")).find(detail), std::string::npos);
    }
    EXPECT_EQ(statusesSeen, (std::set<std::string>{"PASS", "WARN", "FAIL", "CRASH", "SKIP"}));
}

// What a module writes reaches the reports: bytes that are no UTF-8, control
// characters and markup must leave both documents well formed.
TEST_F(ReportFiles, HostileBytesLeaveBothDocumentsWellFormed) {
    // The report is filled by hand and given straight to the two writers, which needs no module
    // that prints such bytes.
    vh::validate::Report report;
    report.seed = 3;
    report.started = std::chrono::system_clock::now();
    // Each piece breaks something different: ff and fe occur nowhere in UTF-8, c0 af is an
    // overlong form, e2 82 is a three-byte character cut short, 01 and the escape character are
    // not allowed in XML 1.0, and ]]> would end a CDATA section.
    const std::string hostile = "texture \"a<b>&c\" \xff\xfe \x01\x1b[31m \xc0\xaf ]]> \xe2\x82 end";
    report.modules = {{"Hostile", "/tmp/Hostile.so"}};
    report.checks = {"definition.unused-textures", "load.reload", "state.round-trip", "keys.modifiers"};
    // Runs parallel to the checks above, so index 1 makes load.reload the failure. The lookups
    // below rely on that pairing.
    const Status statuses[] = {Status::warn, Status::fail, Status::crash, Status::skip};
    for (std::size_t i = 0; i < report.checks.size(); ++i) {
        const std::string& check = report.checks[i];
        // The group is the part of the name before the dot: "load.reload" gives "load".
        report.lines.push_back({"Hostile", check, check.substr(0, check.find('.')), statuses[i], hostile,
                                std::chrono::microseconds(250)});
        // Lines and tally are separate members, so each status has to go into both for the totals
        // to agree with the results.
        report.tally.add(statuses[i]);
    }

    const fs::path xml = dir / "hostile.xml";
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before xmllint reads it.
    std::ofstream(xml) << vh::validate::junitText(report);
    EXPECT_EQ(schemaProblems(xml), "") << readFile(xml);
    pugi::xml_document junit;
    ASSERT_TRUE(junit.load_file(xml.c_str()));
    const std::string message =
        junit.select_node("//testcase[@name='load.reload']/failure").node().attribute("message").value();
    // Parsing undoes the escaping, so quotes and markup must come back as they were written.
    EXPECT_NE(message.find("texture \"a<b>&c\""), std::string::npos) << message;
    // These three bytes are U+FFFD, the replacement character, which stands in for what is not
    // valid UTF-8.
    EXPECT_NE(message.find("\xEF\xBF\xBD"), std::string::npos) << message;
    // XML 1.0 has no way to write this character, not even as a reference, so it cannot survive
    // here. JSON can escape it, and there it must.
    EXPECT_EQ(message.find('\x01'), std::string::npos);

    const json document = json::parse(vh::validate::jsonText(report));  // throws on invalid UTF-8
    const std::string detail = document["results"][1]["detail"];
    EXPECT_NE(detail.find("texture \"a<b>&c\""), std::string::npos);
    EXPECT_NE(detail.find("\x01"), std::string::npos);  // escaped in the text, intact once parsed
    EXPECT_NE(detail.find("\xEF\xBF\xBD"), std::string::npos);
    EXPECT_EQ(document["outcome"], "FAILURE");
}

TEST(ReportJson, CarriesItsFormatAndTheToolsVersionAsDoesTheList) {
    const vt::CommandResult version = host("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("vessel-host ") + vh::kVersion + "\n");

    // The filter matches a part of the name lifecycle.exit-null and leaves one result.
    const vt::CommandResult run = host("validate TSDome1 --seed 7 --include exit-null --json -");
    EXPECT_EQ(run.status, 0);
    const json document = json::parse(run.out);  // standard output holds the document alone
    EXPECT_EQ(document["format"], vh::validate::kJsonFormat);
    EXPECT_EQ(document["tool"]["name"], "vessel-host");
    EXPECT_EQ(document["tool"]["version"], vh::kVersion);
    EXPECT_EQ(document["seed"], 7);
    EXPECT_EQ(document["results"].size(), 1u);

    const vt::CommandResult list = host("validate --list --json -");
    EXPECT_EQ(list.status, 0);
    const json checks = json::parse(list.out);
    EXPECT_EQ(checks["format"], vh::validate::kJsonFormat);
    // The sizes must agree before the loop, which uses one index for both lists.
    ASSERT_EQ(checks["checks"].size(), vh::validate::allChecks().size());
    for (std::size_t i = 0; i < checks["checks"].size(); ++i) {
        const vh::validate::Check& check = vh::validate::allChecks()[i];
        EXPECT_EQ(checks["checks"][i]["name"], std::string(check.name));
        EXPECT_EQ(checks["checks"][i]["group"], std::string(check.group));
        EXPECT_EQ(checks["checks"][i]["summary"], std::string(check.summary));
    }
}

TEST(ReportStreams, AMachineReportOnStandardOutputSendsTheTextToStandardError) {
    // The order of the redirections matters: standard error is first joined to the captured pipe,
    // and then standard output alone is sent away. Written the other way round, both would vanish.
    const vt::CommandResult run = host("validate TSDome1 --seed 7 --include exit-null --junit -", "2>&1 >/dev/null");
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("PASS  TSDome1  lifecycle.exit-null"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\nSUCCESS\n"), std::string::npos) << run.out;

    // Two documents on one stream could not be told apart by a reader, so the combination is
    // refused as bad usage with status 2.
    const vt::CommandResult both = host("validate TSDome1 --json - --junit -", "2>&1");
    EXPECT_EQ(both.status, 2);
    EXPECT_NE(both.out.find("standard output"), std::string::npos) << both.out;
    // A list of checks has no results for JUnit to carry, so this is refused as well.
    EXPECT_EQ(host("validate --list --junit -").status, 2);

    // A report that cannot be written is refused before any check runs.
    const vt::CommandResult nowhere = host("validate TSDome1 --junit /no/such/dir/report.xml", "2>&1");
    EXPECT_EQ(nowhere.status, 2);
    EXPECT_NE(nowhere.out.find("/no/such/dir"), std::string::npos) << nowhere.out;
    EXPECT_EQ(nowhere.out.find("PASS"), std::string::npos) << nowhere.out;
}

// How much of the text report each verbosity prints, on a run with passes,
// warnings and failures.
struct Verbosity {
    // The command-line option to pass, empty for the normal level. The flags below say which kinds
    // of line must then appear.
    const char* option;
    bool header, passes, tries;
};

// The quotes make the empty option visible in the output.
void PrintTo(const Verbosity& v, std::ostream* out) { *out << '"' << v.option << '"'; }

class ReportVerbosity : public testing::TestWithParam<Verbosity> {};

TEST_P(ReportVerbosity, PrintsWhatItPromises) {
    const Verbosity& v = GetParam();
    // The anchored pattern keeps the checks of the definition group. The backslash reaches the
    // program because the shell leaves text in single quotes alone.
    const vt::CommandResult run = host("validate --modules " + std::string(vt::kTestModuleDir) +
                                       " faulty_level TSDome1 --seed 7 --include '^definition\\.' " + v.option);
    EXPECT_EQ(run.status, 1);
    std::istringstream in(run.out);
    std::size_t passes = 0, others = 0, tries = 0, headers = 0, summaries = 0;
    // Each comparison adds 0 or 1. The patterns for results are tied to the start of the line, so
    // a status word inside a detail is not counted.
    for (std::string line; std::getline(in, line);) {
        passes += line.rfind("PASS ", 0) == 0;
        others += line.rfind("WARN ", 0) == 0 || line.rfind("FAIL ", 0) == 0;
        tries += line.rfind("      tries: ", 0) == 0;
        headers += line.rfind("vessel-host validate: ", 0) == 0;
        summaries += line.find(" results (") != std::string::npos;
    }
    EXPECT_EQ(headers, v.header ? 1u : 0u) << run.out;
    // The number of passes is left open, so a new check that passes does not break the test.
    // Warnings and failures are pinned, as every level must print them.
    EXPECT_EQ(passes > 0, v.passes) << run.out;
    EXPECT_EQ(others, 4u) << run.out;  // faulty_level's refused levels, the dome's three warnings
    // The verbose level adds one such line for each result printed, and the other levels add none.
    EXPECT_EQ(tries, v.tries ? passes + others : 0u) << run.out;
    EXPECT_EQ(summaries, 1u);
    EXPECT_TRUE(run.out.ends_with("\nFAILURE\n")) << run.out;
}

INSTANTIATE_TEST_SUITE_P(EachLevel, ReportVerbosity,
                         testing::Values(Verbosity{"", true, true, false}, Verbosity{"--quiet", false, false, false},
                                         Verbosity{"--verbose", true, true, true}),
                         [](const auto& param) {
                             // Dashes are not allowed in test names, so "--quiet" becomes "quiet",
                             // and the empty option needs a name of its own.
                             const std::string option = param.param.option;
                             return option.empty() ? std::string("normal") : option.substr(2);
                         });

// Colour only on a terminal (given by `script`), and never under NO_COLOR.
struct Colour {
    const char* name;
    // Arguments for env: -u removes a NO_COLOR inherited from whoever runs the tests, which would
    // otherwise spoil the coloured case. The empty value is a case of its own and must turn colour
    // off too.
    const char* environment;
    bool terminal;
    bool coloured;
};

void PrintTo(const Colour& c, std::ostream* out) { *out << c.name; }

class ReportColour : public testing::TestWithParam<Colour> {};

TEST_P(ReportColour, ColoursTheStatusWordOnlyOnATerminal) {
    const Colour& c = GetParam();
    // The two checks chosen give faulty_level a FAIL and a PASS, so both colours can be seen in
    // one short run.
    const std::string command = std::string(vt::kHostExe) + " validate --modules " + vt::kTestModuleDir +
                                " faulty_level --seed 7 --include '^definition\\.(levels|handles)$'";
    // script runs the command on a pseudo-terminal, though the test itself reads from a pipe. The
    // whole command stands in double quotes, where the inner single quotes, the backslash before
    // the dot and the dollar sign before a quote stay as they are for the shell that script
    // starts.
    const std::string line = c.terminal ? "script -qec \"" + command + "\" /dev/null" : command;
    const vt::CommandResult run = vt::runCommand(std::string("env ") + c.environment + " " + line + " 2>&1");
    // 31 is red, 32 is green and 0 resets. The reset comes directly after the word, so the
    // module's name stays uncoloured.
    EXPECT_EQ(run.out.find("\033[31mFAIL\033[0m  faulty_level") != std::string::npos, c.coloured) << run.out;
    EXPECT_EQ(run.out.find("\033[32mPASS\033[0m  faulty_level") != std::string::npos, c.coloured) << run.out;
    // With colour off, no escape character may appear anywhere, which also covers parts of the
    // report other than the status words.
    EXPECT_EQ(run.out.find('\033') != std::string::npos, c.coloured) << run.out;
}

INSTANTIATE_TEST_SUITE_P(EachSetting, ReportColour,
                         testing::Values(Colour{"terminal", "-u NO_COLOR", true, true},
                                         Colour{"pipe", "-u NO_COLOR", false, false},
                                         Colour{"terminal_NO_COLOR", "NO_COLOR=1", true, false},
                                         Colour{"terminal_NO_COLOR_empty", "NO_COLOR=", true, false}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
