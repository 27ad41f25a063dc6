#include "host/cli/run_outputs.h"

#include <malloc.h>

#include <algorithm>
#include <iostream>

#include "host/cli/commands.h"
#include "host/cli/supervisor.h"
#include "host/core/printable.h"
#include "host/fly/web_files.h"
#include "host/sim/atomic_file.h"
#include "host/sim/scenario_load.h"

namespace vh::cli {

HostOptions RunFileOptions::hostOptions() const {
    HostOptions host;
    for (const std::string& dir : moduleDirs) host.moduleDirectories.emplace_back(dir);
    return host;
}

void addRunFileOptions(CLI::App& command, RunFileOptions& options) {
    command.add_option("scenario", options.scenario, "Scenario file");
    command.add_option("--modules", options.moduleDirs, "Also look for modules in DIR (searched first; repeatable)")
        ->type_name("DIR")
        ->allow_extra_args(false)
        ->check(existingFolder());
    command.add_option("--events", options.eventsFile, "Write the events as JSON Lines to FILE (- for stdout)")
        ->type_name("FILE");
    command.add_option("--trace", options.traceFile, "Write a CSV trace of every vessel to FILE (- for stdout)")
        ->type_name("FILE");
    command.add_option("--trace-every", options.traceEvery, "Trace every Nth frame (default 1)")
        ->check(countAtLeast(1));
    command.add_option("--module-timeout", options.moduleTimeout,
                       "End the run when one module call takes longer than S seconds (default 10)")
        ->type_name("S")
        ->check(numberAbove(0.0));
    command.add_option("--save", options.saveFile, "Save the scenario as it stands at the end to FILE (- for stdout)")
        ->type_name("FILE");
}

void addPageOptions(CLI::App& command, RunFileOptions& options, const std::string& option) {
    command.add_option(option, options.pageFile, "Write the run as one HTML file that plays it in the viewer")
        ->type_name("FILE");
    command.add_option(option + "-every", options.pageEvery,
                       "Keep every Nth of the frames the HTML file records (N >= 1; default 1: 25 a second of "
                       "simulated time at 0.02 s frames)")
        ->type_name("N")
        ->check(countAtLeast(1));
}

std::size_t logNameWidth(const Scenario& scenario) {
    std::size_t width = 8;
    for (const ScenarioVessel& v : scenario.vessels) width = std::max(width, printable(v.name).size());  // as the log shows it
    return width;
}

RunOutputs::RunOutputs(std::string commandName, std::string pageOptionName, const RunFileOptions& o,
                       std::optional<std::filesystem::path> web)
    : command(std::move(commandName)), pageOption(std::move(pageOptionName)), options(o), webFolder(std::move(web)) {}

int RunOutputs::run(const std::function<int(std::ostream& log)>& body) {
    if (!usable() || !open()) return 2;
    const std::vector<OutputTarget> all = targets();
    const bool logToStderr = std::any_of(all.begin(), all.end(), writesToStandardOutput);
    // Modules write to stderr from here on; the host's own stdout is apart.
    const StandardOutputShield shield;
    if (!logToStderr) logFile.emplace(OutputTarget{"-", ""});
    markWhole();
    Supervision supervision;
    supervision.moduleTimeout = std::chrono::milliseconds(static_cast<long long>(options.moduleTimeout * 1000.0));
    supervision.report = [this](const std::string& message) { report(message); };
    supervision.salvage = [this] { salvage(); };
    return runSupervised(supervision, [&] {
        if (!logFile) return body(std::cerr);
        return commit(*logFile, body(logFile->stream()));
    });
}

void RunOutputs::markWhole() {
    for (std::optional<OutputStream>* output : {&logFile, &eventsFile, &traceFile})
        if (*output) (*output)->mark();
}

// The state a module broke is suspect: --save keeps its old file, and the
// rest is kept as far as the run went: the recording to its last whole
// segment, closed into a page that plays to there.
void RunOutputs::salvage() {
    for (std::optional<OutputStream>* output : {&logFile, &eventsFile, &traceFile}) {
        if (!*output) continue;
        try {
            (*output)->commitMarked();
        } catch (const OutputError& e) {
            report(e.what());
        }
    }
    if (pageFile) {
        try {
            pageFile->commitMarked(pageTail);
        } catch (const OutputError& e) {
            report(e.what());
        }
    }
    if (options.saveFile) report("--save " + *options.saveFile + ": not written; the old file is kept");
}

fly::Recording* RunOutputs::startRecording(const Simulation& sim, KeyTables& keys,
                                           std::span<const std::string> earlierLines) {
    if (!records) return nullptr;
    recording.emplace(sim, keys, *records, options.pageEvery, earlierLines);
    return &*recording;
}

int RunOutputs::finish(Host& host, const Simulation& sim, const Scenario& scenario, int status) {
    if (pageFile) status = writeRecording(sim, status);
    if (saveFile) {
        const Environment now = sim.environmentNow();
        try {
            saveFile->stream() << saveScenarioText(host, scenario.description, now, sim.remainingEvents());
            status = commit(*saveFile, status);
        } catch (const SaveError& e) {  // a state a save cannot hold: the old file stays
            report(e.what());
            status = 1;
        }
    }
    if (eventsFile) status = commit(*eventsFile, status);
    if (traceFile) status = commit(*traceFile, status);
    return status;
}

void RunOutputs::report(const std::string& message) const {
    std::cerr << "vessel-host " << command << ": " << printable(message) << "\n";
}

int RunOutputs::badInput(const std::vector<Diagnostic>& diagnostics) const {
    for (const Diagnostic& d : diagnostics) std::cerr << d.text() << "\n";
    return 2;
}

std::vector<OutputTarget> RunOutputs::targets() const {
    std::vector<OutputTarget> all;
    if (options.eventsFile) all.push_back({*options.eventsFile, "--events"});
    if (options.traceFile) all.push_back({*options.traceFile, "--trace"});
    if (options.saveFile) all.push_back({*options.saveFile, "--save"});
    if (options.pageFile) all.push_back({*options.pageFile, pageOption});
    return all;
}

bool RunOutputs::usable() const {
    const std::vector<OutputTarget> all = targets();
    if (all.empty()) return true;
    const std::vector<std::string> problems = checkOutputs(all, scenarioInputs(options.scenario, options.moduleDirs));
    for (const std::string& problem : problems) report(problem);
    if (!problems.empty()) return false;
    // Refused before any file is opened: the page's head is written at once.
    if (options.pageFile && !webFolder) {
        report(fly::kViewerLeftOut);
        return false;
    }
    return true;
}

// Opened before the shield, under which /dev/stdout would name stderr; a
// file is replaced only when its stream commits, so a bad scenario leaves
// every file as it was.
bool RunOutputs::open() {
    try {
        if (options.saveFile) saveFile.emplace(OutputTarget{*options.saveFile, "--save"});
        if (options.eventsFile) eventsFile.emplace(OutputTarget{*options.eventsFile, "--events"});
        if (options.traceFile) {
            traceFile.emplace(OutputTarget{*options.traceFile, "--trace"});
            traceWriter.emplace(traceFile->stream(), options.traceEvery, traceColumns);
            traceWriter->header();
        }
    } catch (const OutputError& e) {
        report(e.what());
        return false;
    }
    return openPage();
}

// The page's head goes out at once (and is not kept); the records follow as the run makes
// them, each segment marked whole once written.
bool RunOutputs::openPage() {
    if (!options.pageFile) return true;
    try {
        const fly::RecordedPage page(*webFolder);
        pageFile.emplace(OutputTarget{*options.pageFile, pageOption});
        pageFile->stream() << page.head();
        pageTail = page.tail();
    } catch (const fly::RecordError& e) {
        report(e.what());
        return false;
    } catch (const OutputError& e) {
        report(e.what());
        return false;
    }
    pageFile->mark();
    records.emplace(pageFile->stream(), [this] { pageFile->mark(); });
    // The page's megabyte of text is written and let go; its memory goes back
    // to the system before the run's process is forked from this one.
    ::malloc_trim(0);
    return true;
}

int RunOutputs::commit(OutputStream& output, int status) const {
    try {
        output.commit();
    } catch (const OutputError& e) {
        report(e.what());
        return 1;
    }
    return status;
}

int RunOutputs::writeRecording(const Simulation& sim, int status) {
    if (recording) recording->finish(sim);
    pageFile->stream() << pageTail;
    return commit(*pageFile, status);
}

}  // namespace vh::cli
