// The conformance checks of `vessel-host validate`: what one check is, what it
// is given, and what it answers.
//
// A check puts one module through one trial in a host of its own and answers
// with a status and a detail a developer can act on. Checks never share a
// host, so each can run alone in a child process.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vh::validate {

enum class Status : std::uint8_t { pass, warn, fail, crash, skip };
const char* statusName(Status status);  // "PASS", "WARN", "FAIL", "CRASH", "SKIP"

struct Verdict {
    Status status = Status::pass;
    std::string detail;
    // A partner module whose fault ended the check; empty when the checked
    // module answers for the verdict itself.
    std::string culprit;
};
Verdict pass(std::string detail);
Verdict warn(std::string detail);
Verdict fail(std::string detail);
Verdict skip(std::string detail);

// A module under validation: the name it is reported under and its file.
struct ModuleTarget {
    std::string name;            // the class name (the file's stem)
    std::filesystem::path file;  // absolute
};

struct CheckContext {
    ModuleTarget module;
    // The other modules of the run; a check may hang vessels of theirs on the
    // module's attachment points (or the module's vessels on theirs).
    std::vector<ModuleTarget> partners;
    std::uint64_t seed = 0;
};

using CheckFn = Verdict (*)(const CheckContext&);

struct Check {
    std::string_view group;  // "load", "lifecycle", ...
    std::string_view name;   // "load.entry-points": the group, a dot, the trial
    std::string_view summary;
    CheckFn run;
    // Whether the check needs the module loaded by the host; if the host
    // cannot load it the check is skipped (the load checks say why).
    bool needsModule = true;
};

// Every check, in report order (grouped).
const std::vector<Check>& allChecks();
const Check* findCheck(std::string_view name);

// Runs one check here and now, turning escaping exceptions into verdicts: an
// exception a module let out of an entry point is a crash, charged to that
// module.
Verdict runCheck(const Check& check, const CheckContext& context);

}  // namespace vh::validate
