// Runs the simulation of `run` and `fly` in a child process, watched by this
// one, which outlives it: a module that ends the process (a fatal signal,
// _exit(), a call that never returns) is named here, the outputs are put in
// place as far as the run went, and processes a module left behind are ended.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace vh::cli {

struct Supervision {
    std::chrono::milliseconds moduleTimeout{10000};
    // "vessel-host run: message" on stderr.
    std::function<void(const std::string&)> report;
    // In this process, after the child ended without finishing its work:
    // puts in place what the child's outputs held at their last mark.
    std::function<void()> salvage;
};

// Runs `work` in a child and returns its status there; here, returns the
// child's status, or 1 after naming the module that ended it. Either way,
// processes the child's modules left are ended, each with a warning.
int runSupervised(const Supervision& supervision, const std::function<int()>& work);

}  // namespace vh::cli
