// The readable tables of a vessel's definition, as `inspect` prints them.
#pragma once

#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "host/core/host.h"
#include "host/sim/module_keys.h"

namespace vh::cli {

// Hull, docking ports, tanks, thrusters, groups, exhausts, attachment points
// and meshes of one vessel, the keys of its class's key table, then any
// warnings about the definition.
void printDefinition(std::ostream& out, const Host& host, VesselId vessel, std::span<const ModuleKey> keys);

// What looks wrong in a definition although the host accepts it.
std::vector<std::string> definitionWarnings(const VesselRecord& vessel);

}  // namespace vh::cli
