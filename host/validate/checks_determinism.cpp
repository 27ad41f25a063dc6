// The determinism group: the same inputs twice, in fresh hosts of one
// process, give the same host calls.
#include "host/validate/checks.h"
#include "host/validate/workbench.h"

namespace vh::validate {

namespace {

// The returned lines are the vessel's own journal and outlive the host, which is destroyed on
// return. Vessel name, plan and context are the same on each call, so only the module or its
// surroundings can differ.
std::vector<std::string> seededRun(const CheckContext& context, WorkoutLog& log) {
    auto host = newHost(true);
    const VesselId vessel = createVessel(*host, context.module, "vessel");
    log = workout(*host, vessel, context, WorkoutPlan{});
    return host->journal().lines(vessel);
}

Verdict repeat(const CheckContext& context) {
    WorkoutLog log;
    const std::vector<std::string> first = seededRun(context, log);
    // Runs in the same process after the first host is gone, so state the module keeps between
    // hosts shows up here. It also overwrites log; the pass text therefore quotes the second run's
    // counts.
    const std::vector<std::string> second = seededRun(context, log);
    if (first != second)
        return fail("the same inputs gave other host calls the second time (clock, addresses or module-wide "
                    "state?): " + firstDifference(first, second, "first run", "second run"));
    return pass("two runs of " + std::to_string(log.framesRun) + " scripted frames, " + std::to_string(log.keyEvents) +
                " swept key events and seeded steps made the same " + std::to_string(first.size()) + " host calls");
}

}  // namespace

void addDeterminismChecks(std::vector<Check>& checks) {
    checks.push_back({"determinism", "determinism.repeat", "the same inputs twice give the same host calls", repeat});
}

}  // namespace vh::validate
