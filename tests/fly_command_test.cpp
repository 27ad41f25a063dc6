// vessel-host fly as a user meets it: the viewer line first, then the same
// event log as `run`, outputs written as `run` writes them, a clean end on
// SIGINT and SIGTERM, and bad input refused before anything runs.
#include <gtest/gtest.h>

#include <string>

#include "tests/sim_support.h"

namespace {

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
    const st::HostRun fly = st::runHost("fly " + scenario + " --port 0" + web.arg() + " --events '" +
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

TEST(FlyCommand, EndsCleanlyOnASignalWritingWhatWasAsked) {
    PlaceholderWeb web;
    for (const char* signal : {"INT", "TERM"}) {
        st::TempDir dir;
        const std::string saved = (dir / "saved.scn").string();
        const std::string out = (dir / "out").string();
        // The signal comes once the viewer line is out, however busy the machine.
        const st::HostRun fly = st::runHost(
            "fly --port 0" + web.arg() + " --save '" + saved + "' >'" + out + "' & pid=$!; for i in $(seq 600); do "
            "grep -q '^viewer:' '" + out + "' && break; sleep 0.05; done; sleep 0.3; kill -" + signal +
            " $pid; wait $pid; s=$?; cat '" + out + "'; exit $s");
        EXPECT_EQ(fly.status, 0) << signal << ": " << fly.err;
        EXPECT_NE(fly.out.find("stopped by the user"), std::string::npos) << fly.out;
        EXPECT_NE(st::readFile(saved).find("D6:TSDome2"), std::string::npos) << signal;
    }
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

// A state a save cannot hold ends the flight as it ends a run: exit 1, and
// the previous save kept.
TEST(FlyCommand, AStateThatCannotBeSavedEndsTheFlightAndLeavesThePreviousSave) {
    PlaceholderWeb web;
    st::TempDir dir;
    st::writeFile(dir / "runaway.scn", st::scenarioText("Wild:Runaway\nEND\n", "100 END\n"));
    const auto saved = dir / "saved.scn";
    st::writeFile(saved, "the previous save\n");
    const st::HostRun fly = st::runHost("fly '" + (dir / "runaway.scn").string() + "' --port 0" + web.arg() +
                                        " --modules '" + vt::kTestModuleDir + "' --save '" + saved.string() + "'");
    EXPECT_EQ(fly.status, 1) << fly.err;
    EXPECT_NE(fly.err.find("vessel-host fly: not saved: the position of vessel \"Wild\" is no longer finite"),
              std::string::npos)
        << fly.err;
    EXPECT_EQ(st::readFile(saved), "the previous save\n");
}

}  // namespace
