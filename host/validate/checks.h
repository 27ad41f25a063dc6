// The check groups; each adds its checks to the list in report order.
#pragma once

#include <vector>

#include "host/validate/check.h"

namespace vh::validate {

void addLoadChecks(std::vector<Check>& checks);
void addLifecycleChecks(std::vector<Check>& checks);
void addDefinitionChecks(std::vector<Check>& checks);
void addKeyChecks(std::vector<Check>& checks);
void addTimestepChecks(std::vector<Check>& checks);
void addStateChecks(std::vector<Check>& checks);
void addRealtimeChecks(std::vector<Check>& checks);
void addDeterminismChecks(std::vector<Check>& checks);

}  // namespace vh::validate
