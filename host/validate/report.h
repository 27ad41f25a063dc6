// The validation report: one line per check and module, a summary count,
// and SUCCESS or FAILURE; the same as JSON.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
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
    std::chrono::nanoseconds elapsed{0};
};

// "0.42 ms", "12.3 ms", "1.25 s".
std::string durationText(std::chrono::nanoseconds duration);

// Lines in columns as wide as the longest module and check names.
class TextLayout {
public:
    TextLayout(const std::vector<ModuleTarget>& modules, const std::vector<std::string>& checks);
    std::string line(const ReportLine& line) const;

private:
    std::size_t moduleWidth = 0;
    std::size_t checkWidth = 0;
};

// "100 results (25 checks x 4 modules): 96 passed, 4 warned, ..." and the verdict.
std::string summaryText(const Report& report);
std::string jsonText(const Report& report);

// Writes the file whole or not at all (a temporary file renamed into place);
// false with `error` set when it cannot.
bool writeFileAtomically(const std::string& path, const std::string& content, std::string& error);

}  // namespace vh::validate
