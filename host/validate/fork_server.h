// The fork server: a process started once per run, before anything of a
// module is loaded, that forks one process per check on request.
//
// Rationale: re-running the tool for every check pays for exec, the dynamic
// loader and the tool's start-up each time. A process forked from a prepared,
// single-threaded parent pays for the fork alone, and still loads the module
// under test itself. Each forked process is made a child of the tool, not of
// the server (clone with CLONE_PARENT), so the tool waits for it, kills its
// group and reaps what it leaves behind exactly as it would for a process it
// had forked itself.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace vh::validate {

// How a check's process is set up, whichever way it is started.
struct CheckProcessSetup {
    int inputFd = -1;              // its standard input (/dev/null); -1 leaves it
    int outputFd = -1;             // its standard output and error
    std::uint64_t memoryLimit = 0; // its address space in bytes; 0 for no limit
};

// In the check's new process, before the check runs: leads a process group of
// its own, takes its standard streams, leaves no core file and runs under the
// memory limit. Only async-signal-safe calls, so it may run between fork and
// exec.
void enterCheckProcess(const CheckProcessSetup& setup);

// Whether this process runs one thread only: fork copies the calling thread
// alone, so a process forked from one with more may find a lock held forever.
bool singleThreaded();

class ForkServer {
public:
    // What a forked process runs for job `job`: the check, its outcome written
    // to `resultFd`. The result is the process's exit status.
    using Work = std::function<int(std::size_t job, int resultFd)>;

    // Forks the server from this process, which must be single-threaded
    // (throws std::system_error when the server cannot be started). `work`
    // and everything it refers to are the server's copy from this moment on.
    ForkServer(Work work, std::uint64_t memoryLimit);
    // Ends the server and waits for it; the check processes are not its own.
    ~ForkServer();
    ForkServer(const ForkServer&) = delete;
    ForkServer& operator=(const ForkServer&) = delete;

    // Asks for the process of `job`, a child of this process: its standard
    // output and error go to `outputFd`, its outcome to `resultFd`, its
    // standard input is empty, and it leads a process group of its own. The
    // descriptors are passed on at once: this process may close its copies.
    // False, with errno set, when the server cannot be asked.
    bool request(std::size_t job, int resultFd, int outputFd);
    // The id of the process asked for first among those not collected yet,
    // or -1 with errno set when it could not be forked. Blocks until the
    // server answers; `descriptor()` is readable once it has.
    pid_t collect();
    int descriptor() const { return control; }
    // How many requests wait to be collected.
    std::size_t pending() const { return requested; }

private:
    pid_t server = -1;
    int control = -1;  // the socket requests go out on and replies come back on
    std::size_t requested = 0;
};

}  // namespace vh::validate
