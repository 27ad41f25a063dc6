// The built-in jettison demo: a carrier with six domes, released one a second.
#pragma once

#include <string_view>

namespace vh {

// The text of scenarios/jettison.scn.
extern const std::string_view kDemoScenario;
// The name diagnostics and logs use for it.
inline constexpr const char* kDemoScenarioName = "jettison.scn";

}  // namespace vh
