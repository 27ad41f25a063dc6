// A vessel's whole definition as one JSON document, for `inspect --json`:
// every host call its creation made, with the entry point and arguments, and
// the numbered tanks, thrusters, groups, exhausts, attachment points, meshes
// and docking ports, and the class's keys, so that two versions of a vessel can be compared.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "host/core/host.h"
#include "host/sim/module_keys.h"

namespace vh::cli {

// The version of the document's layout; raised when a field changes meaning
// or goes away (new fields may appear within a version).
inline constexpr int kDefinitionFormat = 1;

// The host's journal must have been on while the vessel was created. `keys`
// is the class's key table.
std::string definitionJson(const Host& host, VesselId vessel, const std::string& moduleFile,
                           std::span<const ModuleKey> keys);

// "CreateThruster((0, 0, 0), (0, 0, 1), 0.01, propellant#2)" ->
// {"(0, 0, 0)", "(0, 0, 1)", "0.01", "propellant#2"}: the journal's text of a
// call split into its arguments, minding parentheses, brackets and quotes.
std::vector<std::string> callArguments(const std::string& text);

}  // namespace vh::cli
