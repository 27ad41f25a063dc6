/*
 * Turns the parsed options into a list of checks and a list of module files, runs each check on
 * each module, and writes the text report plus JSON and JUnit reports on request. validate()
 * selects the checks, then either lists them or hands them to runChecks, which resolves the
 * modules and opens the reports before it calls runJobs. The helpers throw UsageError for bad
 * input, and validate() turns it into exit status 2; each such throw comes before the first job
 * starts. validateOne is the entry of a child process: it rebuilds the module list from the
 * request and passes one check to runChild.
 */
#include "host/validate/validate.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <thread>

#include <regex.h>
#include <unistd.h>

#include "host/core/module_loader.h"
#include "host/sim/output.h"
#include "host/validate/check.h"
#include "host/core/printable.h"
#include "host/validate/report.h"
#include "host/validate/runner.h"

namespace vh::validate {

namespace fs = std::filesystem;

namespace {

// Bad input: reported and the run ends with status 2 before anything runs.
struct UsageError {
    std::string message;
};

// A POSIX extended regular expression, searched for anywhere in a name.
class Pattern {
public:
    Pattern(const std::string& text, const char* option) : compiled(std::make_unique<regex_t>()) {
        const int error = regcomp(compiled.get(), text.c_str(), REG_EXTENDED | REG_NOSUB);
        if (error != 0) {
            char why[256];
            // After a failed regcomp the regex_t may still be read by regerror but must not reach
            // regfree. So the reason is fetched first, then the plain memory is released, then the
            // error is thrown.
            regerror(error, compiled.get(), why, sizeof why);
            compiled.reset();
            throw UsageError{std::string(option) + " \"" + text + "\": not a regular expression (" + why + ")"};
        }
    }
    ~Pattern() {
        // A moved-from pattern holds null, so what regcomp allocated is freed once, by the last
        // owner.
        if (compiled) regfree(compiled.get());
    }
    // The vector in patterns() moves its elements when it grows, so this must exist.
    Pattern(Pattern&&) = default;
    // A defaulted assignment would delete the old regex_t without calling regfree, and leak what
    // regcomp allocated inside it.
    Pattern& operator=(Pattern&&) = delete;

    bool matches(std::string_view name) const {
        // regexec needs a terminated string, which a string_view does not promise, hence the copy.
        const std::string text(name);
        return regexec(compiled.get(), text.c_str(), 0, nullptr, 0) == 0;
    }

private:
    std::unique_ptr<regex_t> compiled;
};

std::vector<Pattern> patterns(const std::vector<std::string>& texts, const char* option) {
    std::vector<Pattern> out;
    for (const std::string& text : texts) out.emplace_back(text, option);
    return out;
}

bool anyMatch(const std::vector<Pattern>& list, std::string_view name) {
    // False for an empty list. That suits --exclude, where no pattern means nothing is left out;
    // selectChecks has to test for an empty --include itself.
    return std::any_of(list.begin(), list.end(), [&](const Pattern& p) { return p.matches(name); });
}

std::vector<const Check*> selectChecks(const Options& options) {
    // Both lists are compiled before a check is looked at, so a malformed pattern is refused even
    // if it could not have changed the selection.
    const std::vector<Pattern> include = patterns(options.include, "--include");
    const std::vector<Pattern> exclude = patterns(options.exclude, "--exclude");
    std::vector<const Check*> out;
    for (const Check& check : allChecks()) {
        // Exclusion wins: a check that matches both an include and an exclude pattern is dropped.
        // With no include pattern, every check starts out as selected.
        if (!include.empty() && !anyMatch(include, check.name)) continue;
        if (anyMatch(exclude, check.name)) continue;
        // This points into the collection behind allChecks(); jobs carry the same pointer, so that
        // collection has to outlive the run.
        out.push_back(&check);
    }
    if (out.empty()) throw UsageError{"no check selected (see --list)"};
    return out;
}

ModuleTarget resolve(const std::string& given, const ModuleLoader& loader) {
    fs::path file;
    // An argument is taken either as a file or as a class name, never as one after the other: a
    // missing file is an error and is not looked up in the module directories.
    if (namesModuleFile(given)) {
        // With an error code, a path that cannot be examined gives false and so becomes a usage
        // error instead of a filesystem exception.
        std::error_code ec;
        if (!fs::is_regular_file(given, ec)) throw UsageError{given + ": no such module file"};
        file = fs::absolute(given);
    } else {
        try {
            file = fs::absolute(loader.locate(given));
        } catch (const ModuleError& e) {
            throw UsageError{e.what()};
        }
    }
    // The module's name is the file name without its last extension, so "mods/Foo.so" becomes
    // "Foo". The path is absolute, so it no longer depends on the working directory.
    return ModuleTarget{file.stem().string(), file.lexically_normal()};
}

std::vector<ModuleTarget> resolveModules(const Options& options) {
    if (options.modules.empty()) throw UsageError{"no module given: name a vessel class or a module file"};
    std::vector<fs::path> directories;
    for (const std::string& dir : options.moduleDirectories) {
        std::error_code ec;
        if (!fs::is_directory(dir, ec)) throw UsageError{"--modules " + dir + ": no such directory"};
        directories.emplace_back(dir);
    }
    const ModuleLoader loader(directories);
    std::vector<ModuleTarget> out;
    for (const std::string& given : options.modules) {
        ModuleTarget target = resolve(given, loader);
        // Names must be unique because reports identify a module by name and reportLine compares a
        // culprit by name. "a/Foo.so" and "b/Foo.so" therefore clash although the files differ.
        for (const ModuleTarget& earlier : out)
            if (earlier.name == target.name)
                throw UsageError{"module " + target.name + " given twice (" + earlier.file.string() + " and " +
                                 target.file.string() + ")"};
        out.push_back(std::move(target));
    }
    return out;
}

// The machine reports asked for: --json and --junit, each a file or "-".
std::vector<OutputTarget> reportTargets(const Options& options) {
    std::vector<OutputTarget> out;
    if (options.jsonFile) out.push_back({*options.jsonFile, "--json"});
    if (options.junitFile) out.push_back({*options.junitFile, "--junit"});
    return out;
}

bool toStandardOutput(const std::vector<OutputTarget>& targets) {
    return std::any_of(targets.begin(), targets.end(), [](const OutputTarget& t) { return writesToStandardOutput(t); });
}

// Checks and opens each machine report before any check runs, so that one
// that cannot be written is refused up front, as a usage error.
std::vector<std::unique_ptr<OutputStream>> openReports(const std::vector<OutputTarget>& targets,
                                                       const std::vector<ModuleTarget>& modules) {
    // The module files go along as inputs, so that checkOutputs can weigh the report paths against
    // them.
    std::vector<fs::path> inputs;
    for (const ModuleTarget& module : modules) inputs.push_back(module.file);
    const std::vector<std::string> problems = checkOutputs(targets, inputs);
    // Only the first problem is shown, even if both reports have one.
    if (!problems.empty()) throw UsageError{problems.front()};
    std::vector<std::unique_ptr<OutputStream>> streams;
    try {
        for (const OutputTarget& target : targets) streams.push_back(std::make_unique<OutputStream>(target));
    } catch (const OutputError& e) {
        throw UsageError{e.what()};
    }
    return streams;
}

// Writes each machine report; false (with the reason on `err`) if one fails.
bool writeReports(const std::vector<std::unique_ptr<OutputStream>>& streams, const Report& report, std::ostream& err) {
    bool written = true;
    for (const std::unique_ptr<OutputStream>& output : streams) {
        // Each report has its own try block, so a failure in one still lets the next be written
        // and committed.
        try {
            output->stream() << (output->target().option == "--json" ? jsonText(report) : junitText(report));
            output->commit();
        } catch (const OutputError& e) {
            err << "vessel-host validate: " << printable(e.what()) << "\n";
            written = false;
        }
    }
    return written;
}

RunSettings settingsFor(const Options& options, std::vector<ModuleTarget> modules) {
    // Written as a negated comparison so that NaN is refused along with zero and negative values.
    if (!(options.timeoutSeconds > 0.0) || options.timeoutSeconds > 86400.0)
        throw UsageError{"--timeout must be above 0 and at most 86400 seconds"};
    if (options.memoryLimitMiB > 0 && options.memoryLimitMiB < 64)
        throw UsageError{"--memory-limit must be at least 64 MiB, or 0 for none"};
    RunSettings settings;
    settings.modules = std::move(modules);
    // Widened to 64 bits before the shift: 4096 MiB is 2^32 bytes, which a 32-bit unsigned would
    // turn into 0, meaning no limit.
    settings.memoryLimit = std::uint64_t{options.memoryLimitMiB} << 20;
    // The chosen seed is copied into the report by runChecks, so a run with a random seed can be
    // repeated with --seed.
    settings.seed = options.seed ? *options.seed : std::random_device{}();
    settings.timeout = std::chrono::milliseconds(static_cast<long long>(options.timeoutSeconds * 1000.0));
    // hardware_concurrency() may return 0 when the count is unknown; max keeps at least one job
    // running.
    settings.parallel = options.parallel > 0 ? options.parallel : std::max(1u, std::thread::hardware_concurrency());
    settings.isolation = options.inProcess ? Isolation::inProcess : Isolation::forkServer;
    return settings;
}

void listChecks(const std::vector<const Check*>& checks, std::ostream& out) {
    // The widths are the longest group and name, so the padding below cannot go negative. With
    // groups of 4 and 6 letters, the short one gets 4 spaces and the long one 2.
    std::size_t groupWidth = 0, nameWidth = 0;
    for (const Check* check : checks) {
        groupWidth = std::max(groupWidth, check->group.size());
        nameWidth = std::max(nameWidth, check->name.size());
    }
    for (const Check* check : checks)
        out << std::string(check->group) << std::string(groupWidth + 2 - check->group.size(), ' ')
            << std::string(check->name) << std::string(nameWidth + 2 - check->name.size(), ' ') << check->summary
            << "\n";
}

int list(const Options& options, const std::vector<const Check*>& checks, std::ostream& out, std::ostream& err) {
    if (options.junitFile) throw UsageError{"--junit reports a run; --list runs nothing"};
    if (!options.jsonFile) {
        listChecks(checks, out);
        return 0;
    }
    const std::vector<OutputTarget> targets = reportTargets(options);
    const std::vector<std::unique_ptr<OutputStream>> streams = openReports(targets, {});
    try {
        // With --junit refused above, the JSON report is the only target, so front() is that
        // stream.
        streams.front()->stream() << checkListJson(checks);
        streams.front()->commit();
    } catch (const OutputError& e) {
        err << "vessel-host validate: " << printable(e.what()) << "\n";
        return 1;
    }
    return 0;
}

Verdict strictly(Verdict verdict) {
    // Only a warning changes. This is applied before the tally is taken, so under --strict it
    // counts as a failure in the totals and in the exit status.
    if (verdict.status != Status::warn) return verdict;
    return fail("(a warning, failed under --strict) " + verdict.detail);
}

// The report line of one job: a fault is charged to the module that made it
// (a partner's, in a check of another module), and what a module wrote or
// named is made safe to print.
ReportLine reportLine(const Job& job, const RunSettings& settings, Verdict verdict, std::chrono::nanoseconds duration) {
    std::string module = settings.modules[job.module].name;
    if (!verdict.culprit.empty() && verdict.culprit != module) {
        // The detail is built while `module` still holds the checked module. If B faults in a
        // check of A, the line is filed under B and its detail starts "as a partner in the check
        // of A: ".
        verdict.detail = "as a partner in the check of " + module + ": " + verdict.detail;
        module = verdict.culprit;
    }
    return ReportLine{printable(module), std::string(job.check->name), std::string(job.check->group), verdict.status,
                      printable(verdict.detail), duration};
}

int runChecks(const Options& options, const std::vector<const Check*>& checks, std::ostream& out, std::ostream& err) {
    // The settings come first because openReports needs the resolved module files.
    const RunSettings settings = settingsFor(options, resolveModules(options));
    const std::vector<OutputTarget> targets = reportTargets(options);
    const std::vector<std::unique_ptr<OutputStream>> streams = openReports(targets, settings.modules);
    // Standard output holds a machine report whole; the text then goes to err.
    std::ostream& text = toStandardOutput(targets) ? err : out;
    const TextStyle style{options.verbosity, colourFor(&text == &err ? STDERR_FILENO : STDOUT_FILENO)};

    Report report;
    report.seed = settings.seed;
    report.strict = options.strict;
    report.modules = settings.modules;
    for (const Check* check : checks) report.checks.emplace_back(check->name);

    std::vector<Job> jobs;
    // Jobs are grouped by module, with the checks in selection order inside each group. runJobs
    // reports in job order, so the printed and stored lines follow the same grouping.
    for (std::size_t module = 0; module < settings.modules.size(); ++module)
        for (const Check* check : checks) jobs.push_back({module, check});

    const TextReport layout(settings.modules, report.checks, style);
    text << layout.header(report) << std::flush;
    report.started = std::chrono::system_clock::now();
    const auto start = std::chrono::steady_clock::now();
    runJobs(jobs, settings, [&](std::size_t index, const Outcome& outcome) {
        const Job& job = jobs[index];
        ReportLine line = reportLine(job, settings, options.strict ? strictly(outcome.verdict) : outcome.verdict,
                                     outcome.duration);
        report.tally.add(line.status);
        text << layout.line(line) << std::flush;
        // The line is moved away last, after the tally and the text output have used it.
        report.lines.push_back(std::move(line));
    });
    // Set before writeReports, which formats the report, elapsed time included.
    report.elapsed = std::chrono::steady_clock::now() - start;

    // Written before the footer, so that a report that failed to write shows there and makes the
    // exit status 1 even if all checks passed.
    const bool written = writeReports(streams, report, err);
    const bool success = report.tally.success() && written;
    text << layout.footer(report, success) << std::flush;
    return success ? 0 : 1;
}

}  // namespace

int validate(const Options& options, std::ostream& out, std::ostream& err) {
    try {
        const std::vector<const Check*> checks = selectChecks(options);
        if (options.list) return list(options, checks, out, err);
        return runChecks(options, checks, out, err);
    } catch (const UsageError& e) {
        err << "vessel-host validate: " << e.message << "\n";
        return 2;
    }
}

int validateOne(const ChildRequest& request, std::ostream& err) {
    const Check* check = findCheck(request.check);
    // The default resultFd of -1 fails here, as do an unknown check name and a module index past
    // the file list, so runChild gets an index it can use.
    if (check == nullptr || request.module >= request.moduleFiles.size() || request.resultFd < 0) {
        err << "vessel-host validate: a malformed internal check request\n";
        return 2;
    }
    std::vector<ModuleTarget> modules;
    for (const std::string& file : request.moduleFiles)
        modules.push_back(ModuleTarget{fs::path(file).stem().string(), fs::absolute(file)});
    return runChild(*check, modules, request.module, request.seed, request.resultFd);
}

}  // namespace vh::validate
