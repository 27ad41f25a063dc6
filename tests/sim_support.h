// Shared set-up for the scenario, physics and run tests: scenarios loaded
// into a host with the built modules, temporary directories, and the built
// vessel-host run as a separate process.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "host/sim/scenario.h"
#include "host/sim/scenario_load.h"
#include "host/sim/simulation.h"
#include "tests/support/host_fixture.h"

namespace st {

namespace fs = std::filesystem;

inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

inline void writeFile(const fs::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// A fresh directory, removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "vessel-sim-test-XXXXXX").string();
        dir = ::mkdtemp(pattern.data()) != nullptr ? fs::path(pattern) : fs::path();
    }
    ~TempDir() {
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    fs::path operator/(const std::string& name) const { return dir / name; }
    const fs::path& path() const { return dir; }

private:
    fs::path dir;
};

// A scenario loaded into a host with the shipped modules, ready to run.
struct World {
    std::unique_ptr<vh::Host> host;
    vh::Scenario scenario;
    std::unique_ptr<vh::Simulation> sim;

    vh::VesselRecord& vessel(std::string_view name) { return host->record(host->findByName(name)); }
    bool has(std::string_view name) const { return host->findByName(name).valid(); }
};

// Loads the text; every diagnostic fails the test.
inline World loadWorld(std::string_view text, bool journal = false) {
    World world;
    world.host = vt::makeHost(journal);
    vh::ScenarioParse parsed = vh::parseScenario(text, "test.scn");
    for (const vh::Diagnostic& d : parsed.diagnostics) ADD_FAILURE() << d.text();
    world.scenario = std::move(parsed.scenario);
    for (const vh::Diagnostic& d : vh::loadScenario(*world.host, world.scenario)) ADD_FAILURE() << d.text();
    world.sim = std::make_unique<vh::Simulation>(*world.host, world.scenario.environment, world.scenario.events);
    return world;
}

// A scenario of the given vessel blocks ("NAME:CLASS\n...END\n" each) and events.
inline std::string scenarioText(std::string_view ships, std::string_view events = {}) {
    std::string text = "BEGIN_SHIPS\n" + std::string(ships) + "END_SHIPS\n";
    if (!events.empty()) text += "BEGIN_EVENTS\n" + std::string(events) + "END_EVENTS\n";
    return text;
}

// The built vessel-host with these arguments: exit status, stdout, stderr.
struct HostRun {
    int status = -1;
    std::string out;
    std::string err;
};
inline HostRun runHost(const std::string& arguments, const std::string& environment = {}) {
    TempDir scratch;
    const fs::path err = scratch / "stderr";
    const vt::CommandResult r = vt::runCommand(environment + (environment.empty() ? "" : " ") + "'" +
                                               std::string(vt::kHostExe) + "' " + arguments + " 2>'" + err.string() +
                                               "'");
    return HostRun{r.status, r.out, readFile(err)};
}

inline std::string sourcePath(const std::string& relative) { return std::string(vt::kSourceDir) + "/" + relative; }

}  // namespace st
