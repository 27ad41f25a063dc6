// vessel-host fly: runs a scenario paced to the wall clock and serves the
// viewer, a page that shows the run in 3D and flies the focused vessel.
#include <unistd.h>

#include <algorithm>
#include <chrono>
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
#include "host/cli/run_outputs.h"
#include "host/fly/log_lines.h"
#include "host/fly/messages.h"
#include "host/fly/page_message.h"
#include "host/fly/pages.h"
#include "host/fly/recorder.h"
#include "host/fly/server.h"
#include "host/fly/session.h"
#include "host/fly/web_files.h"
#include "host/sim/demo_scenario.h"
#include "host/sim/module_keys.h"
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
    RunFileOptions files;  // the scenario, --modules, the files and --record
    unsigned short port = kDefaultPort;
    std::string listen = "127.0.0.1";
    std::string webDir;
    bool noWait = false;  // the clock starts at once, not with the first page
    int warp = 1;         // the time warp the run starts at, one a page may ask for
};

volatile std::sig_atomic_t stopRequested = 0;
extern "C" void requestStop(int) { stopRequested = 1; }

class FlyCommand {
public:
    explicit FlyCommand(const FlyOptions& o) : options(o), outputs("fly", "--record", o.files, pageFolder()) {}

    int run() {
        outputs.setTraceColumns(traceColumns());
        return outputs.run(
            [this](std::ostream& log) { return hasViewer() ? flyScenario(log) : viewerLeftOut(); });
    }

private:
    ScenarioParse readScenario() const {
        const std::string& file = options.files.scenario;
        return file.empty() ? parseScenario(kDemoScenario, kDemoScenarioName) : readScenarioFile(file);
    }

    // The trace is opened before the run reads its scenario for good: a first
    // look tells whether it has a body, whose altitude the trace then gives
    // (a bad file stops the run later).
    TraceColumns traceColumns() const {
        if (!options.files.traceFile) return {};
        return TraceColumns{readScenario().scenario.environment.centralBody, {}};
    }

    int flyScenario(std::ostream& out) {
        const std::string& file = options.files.scenario;
        ScenarioParse parsed = readScenario();
        if (!parsed.ok()) return outputs.badInput(parsed.diagnostics);
        Scenario& scenario = parsed.scenario;
        // The demo's vessels are flown by hand: its scripted keys stay out.
        if (file.empty()) scenario.events.clear();

        Host host(options.files.hostOptions());
        fly::LogLines logText(&out);
        RunLog log(host, logText, scenario.environment.frameLength);
        log.setStartTime(scenario.environment.startTime);
        log.setNameWidth(logNameWidth(scenario));
        log.hold();
        host.setObserver(&log);
        const ObserverGuard unwatch{host};
        const std::vector<Diagnostic> problems = loadScenario(host, scenario);
        if (!problems.empty()) return outputs.badInput(problems);
        keyTables.readEvery(host);

        std::optional<fly::ViewerServer> server;
        try {
            server.emplace(fly::ServerOptions{options.listen, options.port, webFolder()});
        } catch (const fly::ServerError& e) {
            outputs.report(e.what());
            return 2;
        }
        log.setJson(outputs.events());

        Simulation sim(host, scenario.environment, scenario.events);
        log.setClock(sim);
        sim.setListener(&log);
        server->setHello(fly::helloMessage(sim.frameLength(), true, sim.centralBody()));
        fly::ServedPages pages(*server);
        server->start();
        // From the viewer line on, Ctrl+C ends the run cleanly.
        std::signal(SIGINT, requestStop);
        std::signal(SIGTERM, requestStop);
        logText << "viewer: " << server->url() << std::endl;
        log.release();

        int status = 0;
        std::string ending = "stopped";
        try {
            fly::FlySession session(sim, pages, keyTables, &logText);
            session.setWarp(options.warp);
            if (fly::Recording* recording = outputs.startRecording(sim, keyTables)) session.setWatcher(recording);
            if (!options.noWait) waitForAPage(*server, session, logText);
            if (TraceWriter* tracer = outputs.tracer()) tracer->frame(host, sim.time(), 0);
            status = fly(*server, session, sim, logText);
            session.publishFrame();
            ending = session.ended() ? "reached the end time" : "stopped by the user";
        } catch (const std::exception& e) {
            outputs.report("the run failed at t = " + text::shortest(sim.time()) + " s: " + e.what());
            ending = "failed";
            status = 1;
        }
        if (TraceWriter* tracer = outputs.tracer()) tracer->frame(host, sim.time(), sim.frames(), true);
        log.writeSummary(logText, sim, ending);
        logText.flush();
        server->stop();
        if (server->dropped() > 0)
            outputs.report(std::to_string(server->dropped()) + " malformed page message(s) dropped");
        return outputs.finish(host, sim, scenario, status);
    }

private:
    // A pilot who opens the page a few seconds late misses nothing: the
    // clock starts when the first page has its greeting. Ctrl+C ends the
    // wait (and with it the run).
    static void waitForAPage(fly::ViewerServer& server, fly::FlySession& session, std::ostream& logText) {
        logText << "waiting for a page at " << server.url() << " (--no-wait starts at once)" << std::endl;
        while (stopRequested == 0 && server.arrivals() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        session.startClock();
    }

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
            if (TraceWriter* tracer = outputs.tracer(); tracer != nullptr && sim.frames() != traced) {
                tracer->frame(sim.world(), sim.time(), sim.frames());
                traced = sim.frames();
            }
            noteDropped(server, droppedSeen);
            logText.flush();
            outputs.markWhole();
            std::this_thread::sleep_until(wake);
        }
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        return 0;
    }

    // A page that sends what the host does not take is told so on stderr
    // once; the pages see the count.
    void noteDropped(fly::ViewerServer& server, std::uint64_t& seen) const {
        const std::uint64_t now = server.dropped();
        if (now == seen) return;
        if (seen == 0)
            outputs.report("a page sent a malformed or unknown message; it was dropped "
                           "(such messages are counted and dropped from now on)");
        seen = now;
        server.publishEvent(fly::droppedMessage(now));
    }

    // The page comes from --web, or from the build's own viewer files.
    bool hasViewer() const { return !options.webDir.empty() || fly::viewerBuilt(); }
    int viewerLeftOut() const {
        outputs.report(fly::kViewerLeftOut);
        return 2;
    }

    std::optional<std::filesystem::path> pageFolder() const {
        if (!hasViewer()) return std::nullopt;
        return webFolder();
    }

    std::filesystem::path webFolder() const {
        return options.webDir.empty() ? fly::installedWebFolder() : std::filesystem::path(options.webDir);
    }

    const FlyOptions& options;
    RunOutputs outputs;
    KeyTables keyTables{std::cerr};
    std::uint64_t traced = 0;
};

// A warp the page's buttons have, written as digits; else why not.
std::string warpError(const std::string& text) {
    for (const std::int64_t warp : fly::kWarps)
        if (text == std::to_string(warp)) return {};
    return "not a time warp the viewer has: " + text + " (1, 10, 100, 1000 or 10000)";
}

}  // namespace

void addFlyCommand(CLI::App& app, int& exitCode) {
    auto options = std::make_shared<FlyOptions>();
    CLI::App* fly = app.add_subcommand(
        "fly", "Fly a scenario live in the browser (the jettison demo's vessels when none is given)");
    addRunFileOptions(*fly, options->files);
    fly->add_option("--port", options->port, "Serve the viewer on this port (default 8640; 0: any free one)");
    fly->add_option("--listen", options->listen, "Listen on this address (default 127.0.0.1)")->type_name("ADDR");
    fly->add_option("--web", options->webDir, "The viewer's files (default: the installed ones)")->type_name("DIR");
    fly->add_option("--warp", options->warp, "Start at this time warp: 1, 10, 100, 1000 or 10000 (default 1)")
        ->check(CLI::Validator(warpError, "N"))
        ->type_name("N");
    fly->add_flag("--no-wait", options->noWait,
                  "Start the clock at once (by default it starts when the first page has connected)");
    addPageOptions(*fly, options->files, "--record");
    fly->callback([options, &exitCode] { exitCode = FlyCommand(*options).run(); });
}

}  // namespace vh::cli
