// vessel-host run: loads a scenario (the built-in jettison demo when none is
// given), runs it frame by frame and reports what happened.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/cli/commands.h"
#include "host/sim/atomic_file.h"
#include "host/sim/demo_scenario.h"
#include "host/sim/run_log.h"
#include "host/sim/scenario_load.h"
#include "host/sim/simulation.h"
#include "host/sim/text.h"
#include "host/sim/trace.h"

namespace vh::cli {

namespace {

// A run without an end time that has not ended by itself stops here.
constexpr double kRunLimit = 3600.0;

struct RunOptions {
    std::string scenario;
    std::optional<double> until;
    std::optional<double> dt;
    std::vector<std::string> moduleDirs;
    std::string eventsFile;
    std::string traceFile;
    std::uint64_t traceEvery = 1;
    std::string saveFile;
};

// Stops the host reporting to a log that is about to go.
struct ObserverGuard {
    Host& host;
    ~ObserverGuard() { host.setObserver(nullptr); }
};

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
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
        ScenarioParse parsed = options.scenario.empty() ? parseScenario(kDemoScenario, kDemoScenarioName)
                                                        : readScenarioFile(options.scenario);
        if (!parsed.ok() && parsed.scenario.vessels.empty()) return badInput(parsed.diagnostics);
        Scenario& scenario = parsed.scenario;
        if (options.dt) scenario.environment.frameLength = *options.dt;

        HostOptions hostOptions;
        for (const std::string& dir : options.moduleDirs) hostOptions.moduleDirectories.emplace_back(dir);
        Host host(std::move(hostOptions));
        RunLog log(host, std::cout, scenario.environment.frameLength);
        log.setStartTime(scenario.environment.startTime);
        log.setNameWidth(nameWidth(scenario));
        log.hold();
        host.setObserver(&log);
        const ObserverGuard unwatch{host};
        // The file's own errors and those found loading it, all at once.
        std::vector<Diagnostic> problems = std::move(parsed.diagnostics);
        for (Diagnostic& d : loadScenario(host, scenario)) problems.push_back(std::move(d));
        if (!problems.empty()) return badInput(sortedByLine(std::move(problems)));
        // Output files are opened only now: a bad scenario leaves them as they were.
        if (!openOutputs()) return 2;
        log.setJson(events.get());
        std::cout << "vessel-host run: " << scenario.file << ", frame " << text::shortest(scenario.environment.frameLength)
                  << " s\n";
        log.release();

        Simulation sim(host, scenario.environment, scenario.events);
        if (options.until) sim.setEndTime(*options.until);
        log.setClock(sim);
        sim.setListener(&log);
        int status = 1;
        try {
            status = fly(sim);
        } catch (const std::exception& e) {
            std::cerr << "vessel-host run: the run failed at t = " << sim.time() << " s: " << e.what() << "\n";
            ending = "failed";
        }
        log.writeSummary(std::cout, sim, ending);
        std::cout.flush();
        return finish(host, sim, scenario, status);
    }

private:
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

    bool openOutputs() {
        if (!options.eventsFile.empty()) {
            events = std::make_unique<std::ofstream>(options.eventsFile, std::ios::binary | std::ios::trunc);
            if (!*events) return cannotOpen(options.eventsFile);
        }
        if (!options.traceFile.empty()) {
            trace.reset(std::fopen(options.traceFile.c_str(), "wb"));
            if (!trace) return cannotOpen(options.traceFile);
            tracer.emplace(trace.get(), options.traceEvery);
            tracer->header();
        }
        return true;
    }

    static bool cannotOpen(const std::string& file) {
        std::cerr << file << ": cannot open for writing: " << std::strerror(errno) << "\n";
        return false;
    }

    int fly(Simulation& sim) {
        const double limit = sim.time() + kRunLimit;
        Progress progress;
        if (tracer) tracer->frame(sim.world(), sim.time(), 0);
        while (!sim.finished()) {
            if (!sim.endTime() && sim.time() >= limit) {
                progress.clear();
                ending = "stopped at the limit of " + text::shortest(kRunLimit) + " s";
                std::cerr << "vessel-host run: the run did not end by itself within " << kRunLimit
                          << " s of simulated time; give --until or an END event\n";
                return 1;
            }
            sim.step();
            if (tracer) tracer->frame(sim.world(), sim.time(), sim.frames());
            progress.update(sim);
        }
        progress.clear();
        if (tracer) tracer->frame(sim.world(), sim.time(), sim.frames(), true);
        ending = sim.endTime() ? "reached the end time" : "no input left and every released vessel gone";
        return 0;
    }

    int finish(Host& host, Simulation& sim, const Scenario& scenario, int status) {
        if (!options.saveFile.empty()) {
            try {
                const Environment now{sim.time(), sim.frameLength()};
                const auto left = sim.remainingEvents();
                saveScenario(host, options.saveFile, scenario.description, now,
                             std::vector<ScenarioEvent>(left.begin(), left.end()));
            } catch (const SaveError& e) {
                std::cerr << "vessel-host run: " << e.what() << "\n";
                status = 1;
            }
        }
        if (events) {
            events->flush();
            if (!*events) status = writeFailed(options.eventsFile);
        }
        if (trace && (tracer->failed() || std::fflush(trace.get()) != 0)) status = writeFailed(options.traceFile);
        return status;
    }

    static int writeFailed(const std::string& file) {
        std::cerr << file << ": write failed\n";
        return 1;
    }

    const RunOptions& options;
    std::string ending;
    std::unique_ptr<std::ofstream> events;
    std::unique_ptr<std::FILE, FileCloser> trace;
    std::optional<TraceWriter> tracer;
};

CLI::Validator finiteNumber() {
    return CLI::Validator(
        [](std::string& input) -> std::string {
            return text::parseNumber(input) ? std::string() : "expected a finite number, got " + input;
        },
        "NUMBER");
}

}  // namespace

void addRunCommand(CLI::App& app, int& exitCode) {
    auto options = std::make_shared<RunOptions>();
    CLI::App* run = app.add_subcommand("run", "Run a scenario (the built-in jettison demo when none is given)");
    run->add_option("scenario", options->scenario, "Scenario file");
    run->add_option("--until", options->until, "Stop at this simulation time [s]")->check(finiteNumber());
    run->add_option("--dt", options->dt, "Frame length [s] (default: the scenario's, else 0.02)")
        ->check(finiteNumber())
        ->check(CLI::PositiveNumber);
    run->add_option("--modules", options->moduleDirs, "Also look for modules in DIR (searched first)")
        ->type_name("DIR");
    run->add_option("--events", options->eventsFile, "Write the events as JSON Lines to FILE")->type_name("FILE");
    run->add_option("--trace", options->traceFile, "Write a CSV trace of every vessel to FILE")->type_name("FILE");
    run->add_option("--trace-every", options->traceEvery, "Trace every Nth frame (default 1)")
        ->check(CLI::PositiveNumber);
    run->add_option("--save", options->saveFile, "Save the scenario as it stands at the end to FILE")
        ->type_name("FILE");
    run->callback([options, &exitCode] { exitCode = RunCommand(*options).run(); });
}

}  // namespace vh::cli
