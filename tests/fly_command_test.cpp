// vessel-host fly as a user meets it: the viewer line first, the clock held
// until the first page is there, then the same event log as `run`, outputs
// written as `run` writes them, a clean end on SIGINT and SIGTERM, and bad
// input refused before anything runs.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <chrono>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>

#include "tests/sim_support.h"

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// A placeholder page: the real one is installed with the host.
struct PlaceholderWeb {
    st::TempDir dir;
    PlaceholderWeb() { st::writeFile(dir / "index.html", "<!doctype html><title>viewer</title>"); }
    std::string arg() const { return " --web '" + dir.path().string() + "'"; }
};

const std::string kShortRun =
    st::scenarioText("Tamsorel:Tamsorel\nEND\nD1:TSDome1\n  ATTACHED 0:0,Tamsorel\nEND\n",
                     "0.1 KEY Tamsorel 1\n0.2 KEY Tamsorel ADD\n0.5 END\n");

// The lines between the first one and the summary.
std::string eventLines(const std::string& out) {
    const auto from = out.find('\n') + 1;
    return out.substr(from, out.find("\nSummary") - from);
}

TEST(FlyCommand, PrintsTheViewerThenTheSameEventLogAsRun) {
    PlaceholderWeb web;
    st::TempDir dir;
    st::writeFile(dir / "short.scn", kShortRun);
    const std::string scenario = "'" + (dir / "short.scn").string() + "'";
    const st::HostRun fly = st::runHost("fly " + scenario + " --port 0 --no-wait" + web.arg() + " --events '" +
                                        (dir / "fly.jsonl").string() + "'");
    const st::HostRun run = st::runHost("run " + scenario + " --events '" + (dir / "run.jsonl").string() + "'");
    ASSERT_EQ(fly.status, 0) << fly.err;
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fly.out.starts_with("viewer: http://127.0.0.1:")) << fly.out;
    EXPECT_EQ(eventLines(fly.out), eventLines(run.out));
    EXPECT_NE(fly.out.find("25 frames of 0.02 s, t = 0.00 to 0.50 s; reached the end time"), std::string::npos)
        << fly.out;
    EXPECT_EQ(st::readFile(dir / "fly.jsonl"), st::readFile(dir / "run.jsonl"));
}

// --trace in fly writes the trace run writes: the same columns (the altitude
// with a body, and only then) and the same rows.
struct FlyTraceCase {
    const char* name;
    const char* environment;
    const char* where;
    const char* lastColumn;
};
[[maybe_unused]] void PrintTo(const FlyTraceCase& c, std::ostream* out) { *out << c.name; }

const FlyTraceCase kFlyTraces[] = {
    {"FreeSpace", "", "POS 0 0 0", ",levels"},
    {"AroundABody", "  CENTRAL_BODY Earth\n", "ELEMENTS 6771000 0 51.6 0 0 0", ",alt"},
};

class FlyTrace : public ::testing::TestWithParam<FlyTraceCase> {};

TEST_P(FlyTrace, IsTheTraceRunWrites) {
    const FlyTraceCase& c = GetParam();
    PlaceholderWeb web;
    st::TempDir dir;
    st::writeFile(dir / "s.scn", std::string("BEGIN_ENVIRONMENT\n  FRAME_LENGTH 0.02\n") + c.environment +
                                     "END_ENVIRONMENT\n" +
                                     st::scenarioText(std::string("A:Tamsorel\n  ") + c.where + "\nEND\n",
                                                      "0.2 END\n"));
    const std::string scenario = " '" + (dir / "s.scn").string() + "'";
    const st::HostRun fly = st::runHost("fly" + scenario + " --port 0 --no-wait" + web.arg() + " --trace '" +
                                        (dir / "fly.csv").string() + "'");
    const st::HostRun run = st::runHost("run" + scenario + " --trace '" + (dir / "run.csv").string() + "'");
    ASSERT_EQ(fly.status, 0) << fly.err;
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string trace = st::readFile(dir / "fly.csv");
    const std::string header = trace.substr(0, trace.find('\n'));
    EXPECT_TRUE(header.ends_with(c.lastColumn)) << header;
    EXPECT_EQ(trace, st::readFile(dir / "run.csv"));
}

INSTANTIATE_TEST_SUITE_P(Cases, FlyTrace, ::testing::ValuesIn(kFlyTraces),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(FlyCommand, EndsCleanlyOnASignalWritingWhatWasAsked) {
    PlaceholderWeb web;
    // Flying, and still waiting for a page.
    for (const auto& [signal, wait] : {std::pair{"INT", " --no-wait"}, std::pair{"TERM", ""}}) {
        st::TempDir dir;
        const std::string saved = (dir / "saved.scn").string();
        const std::string out = (dir / "out").string();
        // The signal comes once the viewer line is out, however busy the machine.
        const st::HostRun fly = st::runHost(
            "fly --port 0" + std::string(wait) + web.arg() + " --save '" + saved + "' >'" + out +
            "' & pid=$!; for i in $(seq 600); do "
            "grep -q '^viewer:' '" + out + "' && break; sleep 0.05; done; sleep 0.3; kill -" + signal +
            " $pid; wait $pid; s=$?; cat '" + out + "'; exit $s");
        EXPECT_EQ(fly.status, 0) << signal << ": " << fly.err;
        EXPECT_NE(fly.out.find("stopped by the user"), std::string::npos) << fly.out;
        EXPECT_NE(st::readFile(saved).find("D6:TSDome2"), std::string::npos) << signal;
    }
}

// A page's WebSocket, as the viewer opens it; the messages it got until the
// run ended.
std::vector<nlohmann::json> flyAsAPage(unsigned short port) {
    net::io_context io;
    websocket::stream<tcp::socket> ws(io);
    net::connect(beast::get_lowest_layer(ws), std::array{tcp::endpoint(net::ip::make_address("127.0.0.1"), port)});
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    ws.set_option(websocket::stream_base::decorator(
        [origin](websocket::request_type& r) { r.set(beast::http::field::origin, origin); }));
    ws.handshake("127.0.0.1:" + std::to_string(port), "/ws");
    std::vector<nlohmann::json> messages;
    for (;;) {
        beast::flat_buffer buffer;
        beast::error_code ec;
        ws.read(buffer, ec);
        if (ec) return messages;
        if (ws.got_binary())
            messages.push_back({{"type", "frame"}});  // the frames' content is fly_frame_binary_test's
        else
            messages.push_back(nlohmann::json::parse(beast::buffers_to_string(buffer.data())));
    }
}

// The output so far once it has a line matching `pattern`, or all of it when
// none came within a minute.
std::string outputOnceItHas(const std::filesystem::path& file, const std::regex& pattern) {
    std::string out;
    for (int i = 0; i < 1200 && !std::regex_search(out = st::readFile(file), pattern); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return out;
}

// A pilot who opens the page late misses nothing: the event at 0.5 s is
// logged only after the page has come, and the page sees it happen.
TEST(FlyCommand, StartsTheClockWhenTheFirstPageHasConnected) {
    PlaceholderWeb web;
    st::TempDir dir;
    st::writeFile(dir / "late.scn", st::scenarioText("Tamsorel:Tamsorel\nEND\nD1:TSDome1\n  ATTACHED 0:0,Tamsorel\nEND\n",
                                                     "0.5 KEY Tamsorel 1\n1.0 END\n"));
    const auto out = dir / "out";
    st::HostRun fly;
    std::thread flying([&] {
        // A run that never saw its page ends all the same (timeout's status 124).
        fly = st::runHost("fly '" + (dir / "late.scn").string() + "' --port 0" + web.arg() + " >'" + out.string() + "'",
                          "timeout 120");
    });
    const std::regex waiting("waiting for a page at http://127\\.0\\.0\\.1:([0-9]+)/ \\(--no-wait starts at once\\)\n");
    const std::string before = outputOnceItHas(out, waiting);
    std::smatch port;
    const bool waits = std::regex_search(before, port, waiting);
    EXPECT_TRUE(waits) << before;
    // Longer than the whole run: a clock that had started would have ended it.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const std::string beforePage = st::readFile(out);
    const std::vector<nlohmann::json> seen =
        waits ? flyAsAPage(static_cast<unsigned short>(std::stoi(port[1]))) : std::vector<nlohmann::json>{};
    flying.join();
    ASSERT_EQ(fly.status, 0) << fly.err;

    const std::string event = "0.50  Tamsorel  key 1 down: consumed";
    EXPECT_EQ(beforePage.find(event), std::string::npos) << beforePage;
    EXPECT_EQ(beforePage.find("Summary"), std::string::npos) << beforePage;
    const std::string after = st::readFile(out);
    EXPECT_GT(after.find(event), after.find("waiting for a page")) << after;
    EXPECT_NE(after.find("50 frames of 0.02 s, t = 0.00 to 1.00 s; reached the end time"), std::string::npos) << after;
    bool pageSawIt = false;
    for (const nlohmann::json& m : seen)
        if (m["type"] == "log")
            for (const auto& line : m["lines"]) pageSawIt |= line.get<std::string>().find(event) != std::string::npos;
    EXPECT_TRUE(pageSawIt) << "the page got the event's line live";
}

TEST(FlyCommand, RefusesBadInputBeforeServing) {
    PlaceholderWeb web;
    st::TempDir dir;
    st::writeFile(dir / "bad.scn", "BEGIN_SHIPS\nX:NoSuchClass\nEND\nEND_SHIPS\n");
    const st::HostRun badScenario = st::runHost("fly '" + (dir / "bad.scn").string() + "' --port 0" + web.arg());
    EXPECT_EQ(badScenario.status, 2);
    EXPECT_EQ(badScenario.out.find("viewer:"), std::string::npos);
    const st::HostRun noPage = st::runHost("fly --port 0 --web '" + dir.path().string() + "'");
    EXPECT_EQ(noPage.status, 2);
    EXPECT_NE(noPage.err.find("no index.html"), std::string::npos) << noPage.err;
    const st::HostRun badAddress = st::runHost("fly --port 0 --listen nowhere" + web.arg());
    EXPECT_EQ(badAddress.status, 2);
    EXPECT_NE(badAddress.err.find("nowhere"), std::string::npos) << badAddress.err;
    // The folder is checked; the scenario after it is not taken for a second folder.
    const st::HostRun noFolder = st::runHost("fly --port 0 --modules '" + (dir / "none").string() + "' '" +
                                             (dir / "bad.scn").string() + "'" + web.arg());
    EXPECT_EQ(noFolder.status, 2);
    EXPECT_NE(noFolder.err.find("--modules must name an existing folder"), std::string::npos) << noFolder.err;
}

// The run starts at the warp asked for: 20 s of simulated time flown in well
// under the 20 s of wall time they would take at 1x.
TEST(FlyCommand, StartsAtTheWarpAskedFor) {
    PlaceholderWeb web;
    st::TempDir dir;
    st::writeFile(dir / "long.scn", st::scenarioText("Tamsorel:Tamsorel\nEND\n", "20 END\n"));
    const st::HostRun fly = st::runHost(
        "fly '" + (dir / "long.scn").string() + "' --port 0 --no-wait --warp 1000" + web.arg(), "timeout 15");
    EXPECT_EQ(fly.status, 0) << fly.err;
    EXPECT_NE(fly.out.find("reached the end time"), std::string::npos) << fly.out;
}

TEST(FlyCommand, RefusesAWarpTheViewerDoesNotHave) {
    PlaceholderWeb web;
    for (const char* warp : {"5", "0", "-1", "100000", "10.0", "1e3", "x", "''"}) {
        const st::HostRun fly = st::runHost("fly --port 0 --no-wait --warp " + std::string(warp) + web.arg());
        EXPECT_EQ(fly.status, 2) << warp;
        EXPECT_EQ(fly.out.find("viewer:"), std::string::npos) << warp;
        EXPECT_NE(fly.err.find("--warp: not a time warp the viewer has"), std::string::npos) << warp << ": " << fly.err;
    }
}

// A state a save cannot hold ends the flight as it ends a run: exit 1, and
// the previous save kept.
TEST(FlyCommand, AStateThatCannotBeSavedEndsTheFlightAndLeavesThePreviousSave) {
    PlaceholderWeb web;
    st::TempDir dir;
    st::writeFile(dir / "runaway.scn", st::scenarioText("Wild:Runaway\nEND\n", "100 END\n"));
    const auto saved = dir / "saved.scn";
    st::writeFile(saved, "the previous save\n");
    const st::HostRun fly = st::runHost("fly '" + (dir / "runaway.scn").string() + "' --port 0 --no-wait" + web.arg() +
                                        " --modules '" + vt::kTestModuleDir + "' --save '" + saved.string() + "'");
    EXPECT_EQ(fly.status, 1) << fly.err;
    EXPECT_NE(fly.err.find("vessel-host fly: not saved: the position of vessel \"Wild\" is no longer finite"),
              std::string::npos)
        << fly.err;
    EXPECT_EQ(st::readFile(saved), "the previous save\n");
}

}  // namespace
