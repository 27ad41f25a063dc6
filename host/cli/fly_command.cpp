// vessel-host fly: runs a scenario paced to the wall clock and serves the
// viewer, a page that shows the run in 3D and flies the focused vessel.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/cli/commands.h"
#include "host/fly/frame_writer.h"
#include "host/fly/log_lines.h"
#include "host/fly/messages.h"
#include "host/fly/recorder.h"
#include "host/fly/server.h"
#include "host/fly/session.h"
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

// The port the viewer is served on unless told otherwise.
constexpr unsigned short kDefaultPort = 8640;

struct FlyOptions {
    std::string scenario;
    unsigned short port = kDefaultPort;
    std::string listen = "127.0.0.1";
    std::string webDir;
    std::vector<std::string> moduleDirs;
    std::optional<std::string> eventsFile;
    std::optional<std::string> traceFile;
    std::uint64_t traceEvery = 1;
    std::optional<std::string> saveFile;
    std::optional<std::string> recordFile;

    std::vector<OutputTarget> outputs() const {
        std::vector<OutputTarget> all;
        if (eventsFile) all.push_back({*eventsFile, "--events"});
        if (traceFile) all.push_back({*traceFile, "--trace"});
        if (saveFile) all.push_back({*saveFile, "--save"});
        if (recordFile) all.push_back({*recordFile, "--record"});
        return all;
    }
    bool anyOutputIsStandardOutput() const {
        const auto all = outputs();
        return std::any_of(all.begin(), all.end(), [](const OutputTarget& t) { return writesToStandardOutput(t); });
    }
};

volatile std::sig_atomic_t stopRequested = 0;
extern "C" void requestStop(int) { stopRequested = 1; }

// The pages, as the session sees them. Frame messages are written on a
// thread of their own: a large fleet's take longer than a frame.
class PagesOf : public fly::Viewers {
public:
    explicit PagesOf(fly::ViewerServer& s)
        : server(s), writer([this](std::string m) { server.publishFrame(std::move(m)); }) {}
    void scene(std::string message) override {
        writer.post([this, m = std::move(message)]() mutable { server.publishScene(std::move(m)); });
    }
    void frame(std::string message) override { server.publishFrame(std::move(message)); }
    void frameState(fly::FrameSnapshot& snapshot) override { writer.take(snapshot); }
    void event(std::string message) override {
        writer.post([this, m = std::move(message)]() mutable { server.publishEvent(std::move(m)); });
    }
    void log(std::span<const std::string> lines) override { server.publishLog(lines); }

private:
    fly::ViewerServer& server;
    fly::FrameWriter writer;
};

class FlyCommand {
public:
    explicit FlyCommand(const FlyOptions& o) : options(o) {}

    int run() {
        if (!outputsUsable() || !openOutputs()) return 2;
        // The log goes to stderr when stdout carries an output.
        const bool logToStderr = options.anyOutputIsStandardOutput();
        // Modules write to stderr from here on; the host's own stdout is apart.
        const StandardOutputShield shield;
        std::optional<OutputStream> stdoutLog;
        std::ostream* text = &std::cerr;
        if (!logToStderr) text = &stdoutLog.emplace(OutputTarget{"-", ""}).stream();
        int status = flyScenario(*text);
        if (stdoutLog) status = commit(*stdoutLog, status);
        return status;
    }

private:
    bool outputsUsable() const {
        const std::vector<OutputTarget> outputs = options.outputs();
        if (outputs.empty()) return true;
        const std::vector<std::string> problems =
            checkOutputs(outputs, scenarioInputs(options.scenario, options.moduleDirs));
        for (const std::string& problem : problems) std::cerr << "vessel-host fly: " << problem << "\n";
        return problems.empty();
    }

    int flyScenario(std::ostream& out) {
        ScenarioParse parsed = options.scenario.empty() ? parseScenario(kDemoScenario, kDemoScenarioName)
                                                        : readScenarioFile(options.scenario);
        if (!parsed.ok()) return badInput(parsed.diagnostics);
        Scenario& scenario = parsed.scenario;
        // The demo's vessels are flown by hand: its scripted keys stay out.
        if (options.scenario.empty()) scenario.events.clear();

        HostOptions hostOptions;
        for (const std::string& dir : options.moduleDirs) hostOptions.moduleDirectories.emplace_back(dir);
        Host host(std::move(hostOptions));
        fly::LogLines logText(&out);
        RunLog log(host, logText, scenario.environment.frameLength);
        log.setStartTime(scenario.environment.startTime);
        std::size_t width = 8;
        for (const ScenarioVessel& v : scenario.vessels) width = std::max(width, v.name.size());
        log.setNameWidth(width);
        log.hold();
        host.setObserver(&log);
        struct Unwatch {
            Host& host;
            ~Unwatch() { host.setObserver(nullptr); }
        } unwatch{host};
        const std::vector<Diagnostic> problems = loadScenario(host, scenario);
        if (!problems.empty()) return badInput(problems);

        std::optional<fly::ViewerServer> server;
        try {
            server.emplace(fly::ServerOptions{options.listen, options.port, webFolder()});
        } catch (const fly::ServerError& e) {
            std::cerr << "vessel-host fly: " << e.what() << "\n";
            return 2;
        }
        log.setJson(events ? &events->stream() : nullptr);

        Simulation sim(host, scenario.environment, scenario.events);
        log.setClock(sim);
        sim.setListener(&log);
        server->setHello(fly::helloMessage(sim.frameLength(), true));
        PagesOf pages(*server);
        server->start();
        // From the viewer line on, Ctrl+C ends the run cleanly.
        std::signal(SIGINT, requestStop);
        std::signal(SIGTERM, requestStop);
        logText << "viewer: " << server->url() << std::endl;
        log.release();

        int status = 0;
        std::string ending = "stopped";
        try {
            fly::FlySession session(sim, pages, &logText);
            if (options.recordFile) {
                recording.emplace(sim);
                session.setWatcher(&*recording);
            }
            if (tracer) tracer->frame(host, sim.time(), 0);
            status = fly(*server, session, sim, logText);
            session.publishFrame();
            ending = session.ended() ? "reached the end time" : "stopped by the user";
        } catch (const std::exception& e) {
            std::cerr << "vessel-host fly: the run failed at t = " << text::shortest(sim.time()) << " s: " << e.what() << "\n";
            ending = "failed";
            status = 1;
        }
        if (tracer) tracer->frame(host, sim.time(), sim.frames(), true);
        log.writeSummary(logText, sim, ending);
        logText.flush();
        server->stop();
        if (server->dropped() > 0)
            std::cerr << "vessel-host fly: " << server->dropped() << " malformed page message(s) dropped\n";
        return finish(host, sim, scenario, status);
    }

private:
    int fly(fly::ViewerServer& server, fly::FlySession& session, Simulation& sim, std::ostream& logText) {
        std::vector<fly::PageCommand> commands;
        commands.reserve(fly::ViewerServer::kQueueCapacity);
        std::uint64_t droppedSeen = 0;
        std::uint64_t departuresSeen = 0;
        while (stopRequested == 0 && !session.ended()) {
            server.drain(commands);
            for (const fly::PageCommand& command : commands) session.handle(command);
            if (server.departures() != departuresSeen) {
                departuresSeen = server.departures();
                session.releaseKeys();
            }
            const fly::Clock::time_point wake = session.tick();
            if (tracer && sim.frames() != traced) {
                tracer->frame(sim.world(), sim.time(), sim.frames());
                traced = sim.frames();
            }
            noteDropped(server, droppedSeen);
            logText.flush();
            std::this_thread::sleep_until(wake);
        }
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        return 0;
    }

    // A page that sends what the host does not take is told so on stderr
    // once; the pages see the count.
    static void noteDropped(fly::ViewerServer& server, std::uint64_t& seen) {
        const std::uint64_t now = server.dropped();
        if (now == seen) return;
        if (seen == 0)
            std::cerr << "vessel-host fly: a page sent a malformed or unknown message; it was dropped "
                         "(such messages are counted and dropped from now on)\n";
        seen = now;
        server.publishEvent(fly::droppedMessage(now));
    }

    std::filesystem::path webFolder() const {
        return options.webDir.empty() ? fly::installedWebFolder() : std::filesystem::path(options.webDir);
    }

    int badInput(const std::vector<Diagnostic>& diagnostics) {
        for (const Diagnostic& d : diagnostics) std::cerr << d.text() << "\n";
        return 2;
    }

    // Opened before anything runs (and before the shield); a file is
    // replaced only when its stream commits.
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
            std::cerr << "vessel-host fly: " << e.what() << "\n";
            return false;
        }
        return true;
    }

    int finish(Host& host, Simulation& sim, const Scenario& scenario, int status) {
        if (recording) status = writeRecording(sim, status);
        if (save) {
            const auto left = sim.remainingEvents();
            save->stream() << saveScenarioText(host, scenario.description, Environment{sim.time(), sim.frameLength()},
                                               std::vector<ScenarioEvent>(left.begin(), left.end()));
            status = commit(*save, status);
        }
        if (events) status = commit(*events, status);
        if (trace) status = commit(*trace, status);
        return status;
    }

    static int commit(OutputStream& output, int status) {
        try {
            output.commit();
        } catch (const OutputError& e) {
            std::cerr << "vessel-host fly: " << e.what() << "\n";
            return 1;
        }
        return status;
    }

    const FlyOptions& options;
    std::optional<OutputStream> save;
    std::optional<OutputStream> events;
    std::optional<OutputStream> trace;
    std::optional<TraceWriter> tracer;
    std::optional<fly::Recording> recording;

    // The run as one HTML file with the viewer (--record).
    int writeRecording(const Simulation& sim, int status) {
        recording->finish(sim);
        try {
            writeOutput(OutputTarget{*options.recordFile, "--record"}, fly::recordedPage(webFolder(), recording->json()));
        } catch (const OutputError& e) {
            std::cerr << "vessel-host fly: " << e.what() << "\n";
            return 1;
        } catch (const fly::RecordError& e) {
            std::cerr << "vessel-host fly: " << e.what() << "\n";
            return 1;
        }
        return status;
    }
    std::uint64_t traced = 0;
};

}  // namespace

void addFlyCommand(CLI::App& app, int& exitCode) {
    auto options = std::make_shared<FlyOptions>();
    CLI::App* fly = app.add_subcommand(
        "fly", "Fly a scenario live in the browser (the jettison demo's vessels when none is given)");
    fly->add_option("scenario", options->scenario, "Scenario file");
    fly->add_option("--port", options->port, "Serve the viewer on this port (default 8640; 0: any free one)");
    fly->add_option("--listen", options->listen, "Listen on this address (default 127.0.0.1)")->type_name("ADDR");
    fly->add_option("--web", options->webDir, "The viewer's files (default: the installed ones)")->type_name("DIR");
    fly->add_option("--modules", options->moduleDirs, "Also look for modules in DIR (searched first)")
        ->type_name("DIR");
    fly->add_option("--events", options->eventsFile, "Write the events as JSON Lines to FILE (- for stdout)")->type_name("FILE");
    fly->add_option("--trace", options->traceFile, "Write a CSV trace of every vessel to FILE (- for stdout)")->type_name("FILE");
    fly->add_option("--trace-every", options->traceEvery, "Trace every Nth frame (default 1)")
        ->check(CLI::PositiveNumber);
    fly->add_option("--save", options->saveFile, "Save the scenario as it stands at the end to FILE (- for stdout)")
        ->type_name("FILE");
    fly->add_option("--record", options->recordFile, "Write the run as one HTML file that plays it in the viewer")
        ->type_name("FILE");
    fly->callback([options, &exitCode] { exitCode = FlyCommand(*options).run(); });
}

}  // namespace vh::cli
