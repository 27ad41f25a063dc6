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
#include "host/fly/log_lines.h"
#include "host/fly/recorder.h"
#include "host/fly/web_files.h"
#include "host/sim/demo_scenario.h"
#include "host/sim/output.h"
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
    std::string scenario;
    std::optional<double> until;
    std::optional<double> dt;
    std::vector<std::string> moduleDirs;
    std::optional<std::string> eventsFile;
    std::optional<std::string> traceFile;
    std::uint64_t traceEvery = 1;
    std::optional<std::string> saveFile;
    std::optional<std::string> htmlFile;
    std::uint64_t maxFrames = kDefaultMaxFrames;

    std::vector<OutputTarget> outputs() const {
        std::vector<OutputTarget> all;
        if (eventsFile) all.push_back({*eventsFile, "--events"});
        if (traceFile) all.push_back({*traceFile, "--trace"});
        if (saveFile) all.push_back({*saveFile, "--save"});
        if (htmlFile) all.push_back({*htmlFile, "--html"});
        return all;
    }
    bool anyOutputIsStandardOutput() const {
        const auto all = outputs();
        return std::any_of(all.begin(), all.end(), [](const OutputTarget& t) { return writesToStandardOutput(t); });
    }
};

// Stops the host reporting to a log that is about to go.
struct ObserverGuard {
    Host& host;
    ~ObserverGuard() { host.setObserver(nullptr); }
};

void printDiagnostics(const std::vector<Diagnostic>& diagnostics) {
    for (const Diagnostic& d : diagnostics) std::cerr << d.text() << "\n";
}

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
    explicit RunCommand(const RunOptions& o) : options(o) {}

    int run() {
        if (!outputsUsable() || !openOutputs()) return 2;
        // The log goes to stderr when stdout carries an output.
        const bool logToStderr = options.anyOutputIsStandardOutput();
        // Modules write to stderr from here on; the host's own stdout is apart.
        const StandardOutputShield shield;
        std::optional<OutputStream> stdoutLog;
        std::ostream* text = &std::cerr;
        if (!logToStderr) text = &stdoutLog.emplace(OutputTarget{"-", ""}).stream();
        const int status = runScenario(*text);
        if (stdoutLog) return commit(*stdoutLog, status);
        return status;
    }

private:
    bool outputsUsable() const {
        const std::vector<OutputTarget> outputs = options.outputs();
        if (outputs.empty()) return true;
        const std::vector<std::string> problems =
            checkOutputs(outputs, scenarioInputs(options.scenario, options.moduleDirs));
        for (const std::string& problem : problems) std::cerr << "vessel-host run: " << problem << "\n";
        return problems.empty();
    }

    int runScenario(std::ostream& out) {
        ScenarioParse parsed = options.scenario.empty() ? parseScenario(kDemoScenario, kDemoScenarioName)
                                                        : readScenarioFile(options.scenario);
        if (!parsed.ok() && parsed.scenario.vessels.empty()) return badInput(parsed.diagnostics);
        Scenario& scenario = parsed.scenario;
        if (options.dt) scenario.environment.frameLength = *options.dt;

        HostOptions hostOptions;
        for (const std::string& dir : options.moduleDirs) hostOptions.moduleDirectories.emplace_back(dir);
        Host host(std::move(hostOptions));
        // A recording takes the log's lines on their way out.
        if (options.htmlFile) logLines.emplace(&out);
        RunLog log(host, logLines ? *logLines : out, scenario.environment.frameLength);
        log.setStartTime(scenario.environment.startTime);
        log.setNameWidth(nameWidth(scenario));
        log.hold();
        host.setObserver(&log);
        const ObserverGuard unwatch{host};
        // The file's own errors and those found loading it, all at once.
        std::vector<Diagnostic> problems = std::move(parsed.diagnostics);
        for (Diagnostic& d : loadScenario(host, scenario)) problems.push_back(std::move(d));
        if (!problems.empty()) return badInput(sortedByLine(std::move(problems)));
        log.setJson(events ? &events->stream() : nullptr);
        out << "vessel-host run: " << scenario.file << ", frame " << text::shortest(scenario.environment.frameLength)
            << " s\n";
        log.release();

        Simulation sim(host, scenario.environment, scenario.events);
        if (options.htmlFile) recording.emplace(sim);
        if (options.until) sim.setEndTime(*options.until);
        log.setClock(sim);
        sim.setListener(&log);
        int status = 1;
        try {
            status = fly(sim);
        } catch (const std::exception& e) {
            std::cerr << "vessel-host run: the run failed at t = " << text::shortest(sim.time()) << " s: " << e.what() << "\n";
            ending = "failed";
        }
        log.writeSummary(out, sim, ending);
        out.flush();
        return finish(host, sim, scenario, status);
    }

    int badInput(const std::vector<Diagnostic>& diagnostics) {
        printDiagnostics(diagnostics);
        return 2;
    }

    static std::vector<Diagnostic> sortedByLine(std::vector<Diagnostic> diagnostics) {
        std::stable_sort(diagnostics.begin(), diagnostics.end(),
                         [](const Diagnostic& a, const Diagnostic& b) { return a.line < b.line; });
        return diagnostics;
    }

    static std::size_t nameWidth(const Scenario& scenario) {
        std::size_t width = 8;
        for (const ScenarioVessel& v : scenario.vessels) width = std::max(width, v.name.size());
        return width;
    }

    // Opened before anything runs (and before the shield, under which
    // /dev/stdout would name stderr); a file is replaced only when its stream
    // commits, so a bad scenario leaves every output as it was.
    bool openOutputs() {
        try {
            if (options.saveFile) save.emplace(OutputTarget{*options.saveFile, "--save"});
            if (options.eventsFile) events.emplace(OutputTarget{*options.eventsFile, "--events"});
            if (options.traceFile) {
                trace.emplace(OutputTarget{*options.traceFile, "--trace"});
                tracer.emplace(trace->stream(), options.traceEvery);
                tracer->header();
            }
        } catch (const OutputError& e) {
            std::cerr << "vessel-host run: " << e.what() << "\n";
            return false;
        }
        return true;
    }

    int fly(Simulation& sim) {
        const double limit = sim.time() + kRunLimit;
        Progress progress;
        if (tracer) tracer->frame(sim.world(), sim.time(), 0);
        while (!sim.finished()) {
            if (sim.frames() >= options.maxFrames) {
                progress.clear();
                ending = "stopped at the limit of " + std::to_string(options.maxFrames) + " frames";
                std::cerr << "vessel-host run: the run did not end within " << options.maxFrames
                          << " frames (t = " << text::shortest(sim.time())
                          << " s); give --max-frames N to let it run longer\n";
                return 1;
            }
            if (!sim.endTime() && sim.time() >= limit) {
                progress.clear();
                ending = "stopped at the limit of " + text::shortest(kRunLimit) + " s";
                std::cerr << "vessel-host run: the run did not end by itself within " << kRunLimit
                          << " s of simulated time; give --until or an END event\n";
                return 1;
            }
            sim.step();
            if (recording) record(sim);
            if (tracer) tracer->frame(sim.world(), sim.time(), sim.frames());
            progress.update(sim);
        }
        progress.clear();
        if (tracer) tracer->frame(sim.world(), sim.time(), sim.frames(), true);
        ending = sim.endTime() ? "reached the end time" : "no input left and every released vessel gone";
        return 0;
    }

    // Puts every output in place, each on its own: one that fails leaves its
    // old file whole and the others are still written. A failed run's
    // outputs are written too: they show how it failed.
    void record(const Simulation& sim) {
        logLines->take(lines);
        recording->afterFrame(sim, lines);
    }

    int finish(Host& host, Simulation& sim, const Scenario& scenario, int status) {
        if (recording) status = writeRecording(sim, status);
        if (save) {
            const Environment now{sim.time(), sim.frameLength()};
            try {
                save->stream() << saveScenarioText(host, scenario.description, now, sim.remainingEvents());
                status = commit(*save, status);
            } catch (const SaveError& e) {  // a state that is not finite: the old file stays
                std::cerr << "vessel-host run: " << e.what() << "\n";
                status = 1;
            }
        }
        if (events) status = commit(*events, status);
        if (trace) status = commit(*trace, status);
        return status;
    }

    static int commit(OutputStream& output, int status) {
        try {
            output.commit();
        } catch (const OutputError& e) {
            return failed(e);
        }
        return status;
    }

    static int failed(const OutputError& e) {
        std::cerr << "vessel-host run: " << e.what() << "\n";
        return 1;
    }

    const RunOptions& options;
    std::string ending;
    std::optional<OutputStream> save;
    std::optional<OutputStream> events;
    std::optional<OutputStream> trace;
    std::optional<TraceWriter> tracer;
    std::optional<fly::LogLines> logLines;
    std::optional<fly::Recording> recording;
    std::vector<std::string> lines;

    // The run as one HTML file with the viewer (--html).
    int writeRecording(const Simulation& sim, int status) {
        recording->finish(sim);
        try {
            writeOutput(OutputTarget{*options.htmlFile, "--html"},
                        fly::recordedPage(fly::installedWebFolder(), recording->json()));
        } catch (const OutputError& e) {
            return failed(e);
        } catch (const fly::RecordError& e) {
            std::cerr << "vessel-host run: " << e.what() << "\n";
            return 1;
        }
        return status;
    }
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
    run->add_option("scenario", options->scenario, "Scenario file");
    run->add_option("--until", options->until, "Stop at this simulation time [s]")->check(finiteNumber());
    run->add_option("--dt", options->dt, "Frame length [s] (default: the scenario's, else 0.02)")
        ->check(numberAbove(0.0));
    run->add_option("--modules", options->moduleDirs, "Also look for modules in DIR (searched first; repeatable)")
        ->type_name("DIR")
        ->allow_extra_args(false)
        ->check(existingFolder());
    run->add_option("--events", options->eventsFile, "Write the events as JSON Lines to FILE (- for stdout)")
        ->type_name("FILE");
    run->add_option("--trace", options->traceFile, "Write a CSV trace of every vessel to FILE (- for stdout)")
        ->type_name("FILE");
    run->add_option("--trace-every", options->traceEvery, "Trace every Nth frame (default 1)")
        ->check(countAtLeast(1));
    run->add_option("--html", options->htmlFile, "Write the run as one HTML file that plays it in the viewer")
        ->type_name("FILE");
    run->add_option("--save", options->saveFile, "Save the scenario as it stands at the end to FILE (- for stdout)")
        ->type_name("FILE");
    run->add_option("--max-frames", options->maxFrames,
                    "Stop a run that has not ended after N frames, as failed (default " +
                        std::to_string(kDefaultMaxFrames) + ")")
        ->type_name("N")
        ->check(countAtLeast(1));
    run->callback([options, &exitCode] { exitCode = RunCommand(*options).run(); });
}

}  // namespace vh::cli
