// Running checks: each in a child process of its own (forked by the fork
// server, or by the tool re-running itself for one check and one module),
// several at a time, each with a time limit, so that a crash or a hang is
// reported and the rest still run; or all in this process, one after
// another, for a debugger.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/validate/check.h"

namespace vh::validate {

struct Job {
    std::size_t module = 0;  // index into RunSettings::modules
    const Check* check = nullptr;
};

struct Outcome {
    Verdict verdict;
    std::chrono::nanoseconds duration{0};
};

// Where each check runs.
enum class Isolation : std::uint8_t {
    forkServer,  // a process of its own, forked by the fork server
    reExec,      // a process of its own that runs the tool again (`self`)
    inProcess,   // this process, one check after another
};

struct RunSettings {
    std::vector<ModuleTarget> modules;
    std::uint64_t seed = 0;
    std::chrono::milliseconds timeout{30000};
    // The address space one check process may take, in bytes; 0 for no limit.
    // Not applied in builds with AddressSanitizer, which reserves far more.
    std::uint64_t memoryLimit = 0;
    unsigned parallel = 1;
    Isolation isolation = Isolation::forkServer;
    std::filesystem::path self = "/proc/self/exe";  // the executable a re-exec'd child runs
};

// The context of a check of module `index`: the others are its partners.
CheckContext contextFor(const std::vector<ModuleTarget>& modules, std::size_t index, std::uint64_t seed);

// Runs every job; `done` is called once per job, in job order, as soon as
// that job and all before it have finished.
void runJobs(const std::vector<Job>& jobs, const RunSettings& settings,
             const std::function<void(std::size_t job, const Outcome& outcome)>& done);

// The options with which a child runs one check (see runChild).
std::vector<std::string> childArguments(const Job& job, const RunSettings& settings, int resultFd);

// What a child writes on its result descriptor, and reads back.
std::string encodeOutcome(const Outcome& outcome);
bool decodeOutcome(std::string_view text, Outcome& outcome);

// What a child leaves on its result descriptor instead, when a module ends
// it inside an entry point (a fatal signal, exit(), an exception out of a
// last ovcExit): "fault", the module, what it did, one a line.
struct FaultNote {
    std::string module;
    std::string what;
};
std::optional<FaultNote> decodeFaultNote(std::string_view text);

// Whether the memory limit is applied in this build.
bool memoryLimitApplies();

// The child's side: runs one check and writes its outcome to `resultFd`, or
// the fault note of a module that ended the process. The exit status is 0
// once the outcome is written.
int runChild(const Check& check, const std::vector<ModuleTarget>& modules, std::size_t module, std::uint64_t seed,
             int resultFd);

}  // namespace vh::validate
