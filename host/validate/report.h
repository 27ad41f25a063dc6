// The validation report: one line per check and module, a summary count,
// and SUCCESS or FAILURE; the same as JSON and as JUnit XML for CI systems.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "host/validate/check.h"

namespace vh::validate {

struct ReportLine {
    std::string module;
    std::string check;
    std::string group;
    Status status = Status::pass;
    std::string detail;
    std::chrono::nanoseconds duration{0};
};

struct Tally {
    std::size_t passed = 0, warned = 0, failed = 0, crashed = 0, skipped = 0;
    void add(Status status);
    // Nothing failed or crashed, and something ran.
    bool success() const { return failed == 0 && crashed == 0 && passed + warned > 0; }
};

struct Report {
    std::uint64_t seed = 0;
    bool strict = false;
    std::vector<ModuleTarget> modules;
    std::vector<std::string> checks;
    std::vector<ReportLine> lines;
    Tally tally;
    std::chrono::system_clock::time_point started;
    std::chrono::nanoseconds elapsed{0};
};

// The version of the JSON documents below; raised when a field changes
// meaning or goes away (new fields may appear within a version).
inline constexpr int kJsonFormat = 1;

// "0.42 ms", "12.3 ms", "1.25 s".
std::string durationText(std::chrono::nanoseconds duration);

enum class Verbosity : std::uint8_t {
    quiet,    // only what did not pass, and the summary
    normal,   // every line
    verbose,  // every line, each with what its check tries and the module file
};

struct TextStyle {
    Verbosity verbosity = Verbosity::normal;
    bool colour = false;  // the status words in colour
};

// Whether a stream on descriptor `fd` gets colour: it is a terminal and the
// NO_COLOR environment variable is not set (to anything).
bool colourFor(int fd);

// The report for eyes: lines in columns as wide as the longest module and
// check names. An empty string is a line the style leaves out.
class TextReport {
public:
    TextReport(const std::vector<ModuleTarget>& modules, const std::vector<std::string>& checks, TextStyle style);
    // "vessel-host validate: 26 checks on Tamsorel, TSDome1; seed 7 (repeat with --seed 7)"
    std::string header(const Report& report) const;
    std::string line(const ReportLine& line) const;
    // The summary count and the verdict, SUCCESS or FAILURE.
    std::string footer(const Report& report, bool success) const;

private:
    TextStyle style;
    std::size_t moduleWidth = 0;
    std::size_t checkWidth = 0;
};

// "100 results (25 checks x 4 modules): 96 passed, 4 warned, ...; seed 7".
std::string summaryText(const Report& report);

// The report as one JSON document (kJsonFormat), with the tool's version.
std::string jsonText(const Report& report);
// The checks as JSON: name, group and summary of each.
std::string checkListJson(const std::vector<const Check*>& checks);
// The report as JUnit XML: a testsuite per module, a testcase per check;
// FAIL is a failure, CRASH an error, SKIP skipped, and a warning is told in
// the testcase's system-out (a passed test to a CI system).
std::string junitText(const Report& report);

}  // namespace vh::validate
