// A scenario loaded into a host of its own, with the shipped modules, ready
// to step: the world a benchmark flies, records or shows.
#pragma once

#include <memory>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "host/core/host.h"
#include "host/sim/scenario.h"
#include "host/sim/scenario_load.h"
#include "host/sim/simulation.h"

namespace bench {

struct World {
    std::unique_ptr<vh::Host> host;
    vh::Scenario scenario;
    std::unique_ptr<vh::Simulation> sim;
};

// Throws on the scenario's first problem: a benchmark's own text has none.
inline World loadWorld(std::string_view text) {
    World world;
    vh::HostOptions options;
    options.moduleDirectories = {VESSEL_SHIPPED_MODULE_DIR};
    world.host = std::make_unique<vh::Host>(options);
    vh::ScenarioParse parsed = vh::parseScenario(text, "bench.scn");
    if (!parsed.ok()) throw std::runtime_error(parsed.diagnostics.front().text());
    world.scenario = std::move(parsed.scenario);
    const auto problems = vh::loadScenario(*world.host, world.scenario);
    if (!problems.empty()) throw std::runtime_error(problems.front().text());
    world.sim = std::make_unique<vh::Simulation>(*world.host, world.scenario.environment, world.scenario.events);
    return world;
}

}  // namespace bench
