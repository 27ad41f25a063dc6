// The cost of one check of `vessel-host validate` on the four shipped
// modules, by where the checks run: each in a process forked by the fork
// server, each in a process that runs the tool again, or all in this process.
// One iteration runs every check on every module; per unit, one check.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <vector>

#include "bench/report.h"
#include "host/validate/check.h"
#include "host/validate/fork_server.h"
#include "host/validate/runner.h"

namespace {

namespace fs = std::filesystem;
using vh::validate::Isolation;

vh::validate::RunSettings settingsFor(Isolation isolation, unsigned parallel) {
    vh::validate::RunSettings settings;
    for (const char* name : {"Tamsorel", "TSDome1", "TSDome2", "TSDome3"}) {
        const fs::path file = fs::path(VESSEL_SHIPPED_MODULE_DIR) / (std::string(name) + ".so");
        settings.modules.push_back({name, file});
    }
    settings.seed = 7;
    settings.memoryLimit = std::uint64_t{2048} << 20;
    settings.parallel = parallel;
    settings.isolation = isolation;
    settings.self = VESSEL_HOST_EXE;
    return settings;
}

std::vector<vh::validate::Job> everyCheck(std::size_t modules) {
    std::vector<vh::validate::Job> jobs;
    for (std::size_t module = 0; module < modules; ++module)
        for (const vh::validate::Check& check : vh::validate::allChecks()) jobs.push_back({module, &check});
    return jobs;
}

// Every check on every module; a check that does not pass or warn spoils the figure.
void validateAll(benchmark::State& state, Isolation isolation) {
    if (isolation == Isolation::forkServer && !vh::validate::singleThreaded())
        return state.SkipWithError("the fork server needs a single-threaded process");
    const vh::validate::RunSettings settings = settingsFor(isolation, static_cast<unsigned>(state.range(0)));
    const std::vector<vh::validate::Job> jobs = everyCheck(settings.modules.size());
    std::size_t broken = 0;
    for (auto _ : state)
        vh::validate::runJobs(jobs, settings, [&](std::size_t, const vh::validate::Outcome& outcome) {
            const vh::validate::Status status = outcome.verdict.status;
            if (status != vh::validate::Status::pass && status != vh::validate::Status::warn) ++broken;
        });
    if (broken > 0) state.SkipWithError("a check failed, crashed or was skipped");
    bench::setUnits(state, static_cast<double>(jobs.size()));
}

void BM_ValidateInProcess(benchmark::State& state) { validateAll(state, Isolation::inProcess); }
void BM_ValidateForkServer(benchmark::State& state) { validateAll(state, Isolation::forkServer); }
void BM_ValidateReExec(benchmark::State& state) { validateAll(state, Isolation::reExec); }

// Argument: how many checks run at once (in-process they run one after another).
// The checks run in process last: they leave this process's heap grown, and
// a fork server started from it would copy that.
BENCHMARK(BM_ValidateForkServer)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ValidateReExec)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ValidateInProcess)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

const bool forkServerAlone = bench::ratio("fork server / in process, one check at a time",
                                          "BM_ValidateForkServer/1/real_time", "BM_ValidateInProcess/1/real_time", 1.3);
const bool reExecAlone = bench::ratio("re-exec / in process, one check at a time", "BM_ValidateReExec/1/real_time",
                                      "BM_ValidateInProcess/1/real_time");
const bool forkServerOverReExec = bench::ratio("fork server / re-exec, one check at a time",
                                               "BM_ValidateForkServer/1/real_time", "BM_ValidateReExec/1/real_time");
const bool forkServerTwo = bench::ratio("fork server, two at a time / in process", "BM_ValidateForkServer/2/real_time",
                                        "BM_ValidateInProcess/1/real_time", 1.3);
const bool reExecTwo = bench::ratio("re-exec, two at a time / in process", "BM_ValidateReExec/2/real_time",
                                    "BM_ValidateInProcess/1/real_time");

}  // namespace

BENCH_MAIN_WITH_REPORT()
