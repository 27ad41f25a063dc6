// vessel-host run: loads a scenario (the built-in jettison demo when none is
// given), runs it frame by frame and reports what happened.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/cli/commands.h"
#include "host/cli/run_outputs.h"
#include "host/core/printable.h"
#include "host/fly/log_lines.h"
#include "host/fly/recorder.h"
#include "host/fly/web_files.h"
#include "host/sim/demo_scenario.h"
#include "host/sim/orbit_report.h"
#include "host/sim/output.h"
#include "host/sim/relative_motion.h"
#include "host/sim/run_log.h"
#include "host/sim/scenario_load.h"
#include "host/sim/simulation.h"
#include "host/sim/text.h"
#include "host/sim/trace.h"

namespace vh::cli {

namespace {

// A run without an end time that has not ended by itself stops here.
constexpr double kRunLimit = 3600.0;
// Every run stops after this many frames unless --max-frames says otherwise:
// a frame too short for the clock to advance, or an end time out of reach,
// would otherwise run (and write) without end.
constexpr std::uint64_t kDefaultMaxFrames = 1'000'000;

struct RunOptions {
    RunFileOptions files;  // the scenario, --modules, the files and --html
    std::optional<double> until;
    std::optional<double> dt;
    std::uint64_t maxFrames = kDefaultMaxFrames;
    std::string relativeTo;  // --relative-to: the reference vessel, or empty
};

// Shows the run's progress on stderr while it is a terminal.
class Progress {
public:
    Progress() : shown(::isatty(STDERR_FILENO) == 1) {}
    void update(const Simulation& sim) {
        if (!shown || (sim.frames() & 4095u) != 0) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - last < std::chrono::milliseconds(200)) return;
        last = now;
        std::fprintf(stderr, "\r  t = %.2f s, frame %llu, %zu vessels ", sim.time(),
                     static_cast<unsigned long long>(sim.frames()), sim.world().vessels().size());
        dirty = true;
    }
    void clear() {
        if (dirty) std::fputs("\r\033[K", stderr);
        dirty = false;
    }

private:
    bool shown;
    bool dirty = false;
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
};

class RunCommand {
public:
    explicit RunCommand(const RunOptions& o) : options(o), outputs("run", "--html", o.files, webFolder()) {}

    int run() {
        outputs.setTraceColumns(traceColumns());
        return outputs.run([this](std::ostream& log) { return runScenario(log); });
    }

private:
    static std::optional<std::filesystem::path> webFolder() {
        if (!fly::viewerBuilt()) return std::nullopt;
        return fly::installedWebFolder();
    }

    ScenarioParse readScenario() const {
        const std::string& file = options.files.scenario;
        return file.empty() ? parseScenario(kDemoScenario, kDemoScenarioName) : readScenarioFile(file);
    }

    // The trace is opened before the run reads its scenario for good: a first
    // look tells whether it has a body (a bad file stops the run later).
    TraceColumns traceColumns() const {
        if (!options.files.traceFile) return {};
        return TraceColumns{readScenario().scenario.environment.centralBody, options.relativeTo};
    }

    // Why --relative-to cannot be followed in this scenario, if it cannot.
    std::optional<std::string> relativeToProblem(const Scenario& scenario) const {
        if (options.relativeTo.empty()) return std::nullopt;
        const std::string shown = printable(options.relativeTo);
        const bool known = std::any_of(scenario.vessels.begin(), scenario.vessels.end(),
                                       [&](const ScenarioVessel& v) { return v.name == options.relativeTo; });
        if (!known)
            return "--relative-to " + shown + ": " + printable(scenario.file) + " has no vessel " + shown;
        if (!scenario.environment.centralBody)
            return "--relative-to " + shown + ": " + printable(scenario.file) +
                   " has no central body (CENTRAL_BODY), so there is no local vertical to measure from";
        return std::nullopt;
    }

    int runScenario(std::ostream& out) {
        ScenarioParse parsed = readScenario();
        if (!parsed.ok() && parsed.scenario.vessels.empty()) return outputs.badInput(parsed.diagnostics);
        Scenario& scenario = parsed.scenario;
        if (parsed.ok()) {
            if (const auto problem = relativeToProblem(scenario)) {
                outputs.report(*problem);
                return 2;
            }
        }
        if (options.dt) scenario.environment.frameLength = *options.dt;

        Host host(options.files.hostOptions());
        // A recording takes the log's lines on their way out.
        if (options.files.pageFile) logLines.emplace(&out);
        RunLog log(host, logLines ? *logLines : out, scenario.environment.frameLength);
        log.setStartTime(scenario.environment.startTime);
        log.setNameWidth(logNameWidth(scenario));
        log.hold();
        host.setObserver(&log);
        const ObserverGuard unwatch{host};
        // The file's own errors and those found loading it, all at once.
        std::vector<Diagnostic> problems = std::move(parsed.diagnostics);
        for (Diagnostic& d : loadScenario(host, scenario)) problems.push_back(std::move(d));
        if (!problems.empty()) return outputs.badInput(sortedByLine(std::move(problems)));
        log.setJson(outputs.events());
        out << "vessel-host run: " << printable(scenario.file) << ", frame " << text::shortest(scenario.environment.frameLength)
            << " s\n";
        log.release();
        outputs.markWhole();

        Simulation sim(host, scenario.environment, scenario.events);
        if (!options.relativeTo.empty()) approaches.emplace(options.relativeTo);
        if (logLines) startRecording(sim);
        if (options.until) sim.setEndTime(*options.until);
        log.setClock(sim);
        sim.setListener(&log);
        int status = 1;
        try {
            status = fly(sim);
        } catch (const std::exception& e) {
            outputs.report("the run failed at t = " + text::shortest(sim.time()) + " s: " + e.what());
            ending = "failed";
        }
        log.writeSummary(out, sim, ending, [&](std::ostream& summary) {
            if (const auto& body = scenario.environment.centralBody)
                writeOrbitsAtEnd(summary, host, *body, logNameWidth(scenario));
            if (approaches)
                writeClosestApproaches(summary, *approaches, logNameWidth(scenario), timeDecimals(sim.frameLength()));
        });
        out.flush();
        return outputs.finish(host, sim, scenario, status);
    }

    static std::vector<Diagnostic> sortedByLine(std::vector<Diagnostic> diagnostics) {
        std::stable_sort(diagnostics.begin(), diagnostics.end(),
                         [](const Diagnostic& a, const Diagnostic& b) { return a.line < b.line; });
        return diagnostics;
    }

    int fly(Simulation& sim) {
        const double limit = sim.time() + kRunLimit;
        Progress progress;
        TraceWriter* tracer = outputs.tracer();
        TracedFrames watched(options.files.traceEvery);
        const auto traced = [&](bool force) {
            if (tracer) tracer->frame(sim.world(), sim.time(), sim.frames(), force);
            if (approaches && watched.take(sim.frames(), force)) watchApproaches(sim);
        };
        traced(false);
        while (!sim.finished()) {
            if (sim.frames() >= options.maxFrames) {
                progress.clear();
                ending = "stopped at the limit of " + std::to_string(options.maxFrames) + " frames";
                outputs.report("the run did not end within " + std::to_string(options.maxFrames) + " frames (t = " +
                               text::shortest(sim.time()) + " s); give --max-frames N to let it run longer");
                return 1;
            }
            if (!sim.endTime() && sim.time() >= limit) {
                progress.clear();
                ending = "stopped at the limit of " + text::shortest(kRunLimit) + " s";
                outputs.report("the run did not end by itself within " + text::shortest(kRunLimit) +
                               " s of simulated time; give --until or an END event");
                return 1;
            }
            sim.step();
            if (recording) record(sim);
            traced(false);
            outputs.markWhole();
            progress.update(sim);
        }
        progress.clear();
        traced(true);
        ending = sim.endTime() ? "reached the end time" : "no input left and every released vessel gone";
        return 0;
    }

    // The closest approaches are taken from the frames the trace shows.
    void watchApproaches(const Simulation& sim) {
        const Host& host = sim.world();
        shownVessels.clear();
        for (const VesselId id : host.vessels()) {
            const VesselRecord& r = host.record(id);
            const VesselRecord* parent = host.find(r.parent());
            shownVessels.push_back({r.name, parent != nullptr ? std::string_view(parent->name) : std::string_view(),
                                    r.body().pos});
        }
        approaches->observe(sim.time(), shownVessels);
    }

    // The lines written before the first frame (a line per vessel made) go
    // in first and are let go at once, before the recording's buffers grow
    // to the fleet.
    void startRecording(const Simulation& sim) {
        logLines->take(lines);
        recording = outputs.startRecording(sim, keyTables, lines);
        lines = {};
    }

    // The frame's log lines go into the recording too.
    void record(const Simulation& sim) {
        logLines->take(lines);
        recording->afterFrame(sim, lines);
    }

    const RunOptions& options;
    RunOutputs outputs;
    std::string ending;
    std::optional<fly::LogLines> logLines;
    KeyTables keyTables{std::cerr};
    fly::Recording* recording = nullptr;  // with --html; the outputs hold it
    std::vector<std::string> lines;
    std::optional<ApproachWatch> approaches;  // with --relative-to
    std::vector<VesselAt> shownVessels;       // one traced frame; reused
};

}  // namespace

std::vector<std::filesystem::path> scenarioInputs(const std::string& scenario,
                                                  const std::vector<std::string>& moduleDirs) {
    const ScenarioParse parsed =
        scenario.empty() ? parseScenario(kDemoScenario, kDemoScenarioName) : readScenarioFile(scenario);
    const ModuleLoader loader(std::vector<std::filesystem::path>(moduleDirs.begin(), moduleDirs.end()));
    std::vector<std::filesystem::path> files;
    if (!scenario.empty()) files.emplace_back(scenario);
    for (const ScenarioVessel& vessel : parsed.scenario.vessels) {
        try {
            files.push_back(loader.locate(vessel.className));
        } catch (const ModuleError&) {
        }
    }
    return files;
}

void addRunCommand(CLI::App& app, int& exitCode) {
    auto options = std::make_shared<RunOptions>();
    CLI::App* run = app.add_subcommand("run", "Run a scenario (the built-in jettison demo when none is given)");
    addRunFileOptions(*run, options->files);
    run->add_option("--until", options->until, "Stop at this simulation time [s]")->check(finiteNumber());
    run->add_option("--dt", options->dt, "Frame length [s] (default: the scenario's, else 0.02)")
        ->check(numberAbove(0.0));
    addPageOptions(*run, options->files, "--html");
    run->add_option("--relative-to", options->relativeTo,
                    "Trace each vessel's position in this vessel's local-vertical-local-horizontal frame, and give "
                    "each one's closest approach to it (needs a central body)")
        ->type_name("VESSEL");
    run->add_option("--max-frames", options->maxFrames,
                    "Stop a run that has not ended after N frames, as failed (default " +
                        std::to_string(kDefaultMaxFrames) + ")")
        ->type_name("N")
        ->check(countAtLeast(1));
    run->callback([options, &exitCode] { exitCode = RunCommand(*options).run(); });
}

}  // namespace vh::cli
