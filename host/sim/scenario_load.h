// Bringing a scenario into a host, and writing the host's vessels back out.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "host/core/host.h"
#include "host/sim/atomic_file.h"
#include "host/sim/scenario.h"

namespace vh {

// Creates the scenario's vessels in file order (ovcInit, ovcSetClassCaps),
// hands each its state block (ovcLoadStateEx), and then, once every vessel
// exists, hangs each vessel on the parent its ATTACHED lines name. Returns
// every problem found, as FILE:LINE: message; on any problem the host should
// be discarded without running it.
std::vector<Diagnostic> loadScenario(Host& host, const Scenario& scenario);

// The scenario text for the host's live vessels, in creation order, each
// block written by its module's ovcSaveState. Throws SaveError, writing
// nothing, when a vessel's state is not finite.
std::string saveScenarioText(Host& host, const std::vector<std::string>& description, const Environment& environment,
                             const std::vector<ScenarioEvent>& events);

// saveScenarioText written to `target` atomically; throws SaveError.
void saveScenario(Host& host, const std::filesystem::path& target, const std::vector<std::string>& description,
                  const Environment& environment, const std::vector<ScenarioEvent>& events);

}  // namespace vh
