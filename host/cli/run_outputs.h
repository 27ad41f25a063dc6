// What `run` and `fly` share: the options that name a run's modules and
// files, and the files themselves (--save, --events, --trace and the run as
// one HTML file). Every file is checked and opened before anything runs and
// put in place on its own at the end: one that fails leaves its old file
// whole and the others are still written; a failed run's files are written
// too, since they show how it failed.
#pragma once

#include <CLI/CLI.hpp>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <ostream>
#include <string>
#include <vector>

#include "host/core/host.h"
#include "host/fly/recorder.h"
#include "host/sim/output.h"
#include "host/sim/scenario.h"
#include "host/sim/simulation.h"
#include "host/sim/trace.h"

namespace vh::cli {

struct RunFileOptions {
    std::string scenario;  // empty: the built-in demo
    std::vector<std::string> moduleDirs;
    std::optional<std::string> eventsFile;
    std::optional<std::string> traceFile;
    std::uint64_t traceEvery = 1;
    double moduleTimeout = 10.0;  // seconds a module call may take
    std::optional<std::string> saveFile;
    std::optional<std::string> pageFile;  // the run as one HTML file
    std::uint64_t pageEvery = 1;          // its thinning: every Nth of the frames it records

    HostOptions hostOptions() const;
};

// The scenario and --modules, --events, --trace, --trace-every and --save.
void addRunFileOptions(CLI::App& command, RunFileOptions& options);
// The run as one HTML file, `option` FILE ("--html"), and its thinning,
// `option`-every N.
void addPageOptions(CLI::App& command, RunFileOptions& options, const std::string& option);

// The vessel column of a run's log: as wide as the longest name.
std::size_t logNameWidth(const Scenario& scenario);

// Stops the host reporting to a log that is about to go.
struct ObserverGuard {
    Host& host;
    ~ObserverGuard() { host.setObserver(nullptr); }
};

class RunOutputs {
public:
    // `command` names the command in messages ("run"); `pageOption` the
    // option of the HTML file ("--html"), whose page comes from `webFolder`
    // (none: the build has no viewer, and the HTML file is refused).
    RunOutputs(std::string command, std::string pageOption, const RunFileOptions& options,
               std::optional<std::filesystem::path> webFolder);

    // Checks and opens every file, then runs `body` with the log's stream:
    // standard output, or standard error when a file goes to standard output.
    // Modules write to standard error meanwhile. Returns 2 for a file that
    // cannot be written, else the body's status, 1 when the log fails.
    int run(const std::function<int(std::ostream& log)>& body);
    // The trace's columns beyond those it always has; set before run().
    void setTraceColumns(TraceColumns columns) { traceColumns = std::move(columns); }

    std::ostream* events() { return eventsFile ? &eventsFile->stream() : nullptr; }
    // What the log, the events and the trace hold now ends whole: a run that
    // a module ends from here on keeps them up to this point. No system call.
    void markWhole();
    TraceWriter* tracer() { return traceWriter ? &*traceWriter : nullptr; }
    // With an HTML file: the recording of `sim` from its state now, after
    // the event log's `earlierLines`, which streams to the file as it goes
    // (valid until the outputs go); else null.
    fly::Recording* startRecording(const Simulation& sim, KeyTables& keys,
                                   std::span<const std::string> earlierLines = {});

    // Saves the scenario as it stands, ends the recording (when there is
    // one), and puts every file in place; returns `status`, or 1 when a file
    // could not be written.
    int finish(Host& host, const Simulation& sim, const Scenario& scenario, int status);

    // "vessel-host COMMAND: message" on standard error.
    void report(const std::string& message) const;
    // Prints each diagnostic; returns 2.
    int badInput(const std::vector<Diagnostic>& diagnostics) const;

private:
    std::vector<OutputTarget> targets() const;
    bool usable() const;
    bool open();
    int commit(OutputStream& output, int status) const;
    void salvage();
    bool openPage();
    int writeRecording(const Simulation& sim, int status);

    std::string command;
    std::string pageOption;
    const RunFileOptions& options;
    std::optional<std::filesystem::path> webFolder;
    std::optional<OutputStream> logFile;  // the log on standard output
    std::optional<OutputStream> saveFile;
    std::optional<OutputStream> eventsFile;
    std::optional<OutputStream> traceFile;
    std::optional<TraceWriter> traceWriter;
    TraceColumns traceColumns;
    std::string pageTail;  // what closes the HTML file after its last segment
    std::optional<OutputStream> pageFile;
    std::optional<fly::RecordStream> records;
    std::optional<fly::Recording> recording;
};

}  // namespace vh::cli
