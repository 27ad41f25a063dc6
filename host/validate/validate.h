// `vessel-host validate`: puts vessel modules through the conformance
// checks and reports each check on each module.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "host/validate/report.h"

namespace vh::validate {

struct Options {
    std::vector<std::string> modules;            // class names or module file paths
    std::vector<std::string> moduleDirectories;  // searched first for class names
    std::optional<std::string> jsonFile;   // a path, or "-" for standard output
    std::optional<std::string> junitFile;  // likewise
    Verbosity verbosity = Verbosity::normal;
    bool list = false;
    std::vector<std::string> include;  // regular expressions over check names
    std::vector<std::string> exclude;
    std::optional<std::uint64_t> seed;
    bool strict = false;
    bool inProcess = false;
    double timeoutSeconds = 30.0;
    unsigned memoryLimitMiB = 2048;  // address space of one check process; 0: none
    unsigned parallel = 0;  // 0: one per processor
};

// The whole run; the text report goes to `out`, or to `err` when a machine
// report is written to standard output. The exit status: 0 when nothing failed or crashed and
// something ran, 1 otherwise, 2 for bad input (before anything runs).
int validate(const Options& options, std::ostream& out, std::ostream& err);

// One check on one module, in a child process the run started: the modules
// are the run's resolved files, the outcome goes to `resultFd`.
struct ChildRequest {
    std::string check;
    std::size_t module = 0;
    int resultFd = -1;
    std::uint64_t seed = 0;
    std::vector<std::string> moduleFiles;
};
int validateOne(const ChildRequest& request, std::ostream& err);

}  // namespace vh::validate
