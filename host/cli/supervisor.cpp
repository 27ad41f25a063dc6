/*
 * Forks the run into a child and judges from outside how it ended. The child writes its progress
 * into a page both processes map; the parent reads it while polling, kills the child once a call
 * overstays the limit, and sets the page beside the wait status to choose result and message. The
 * page must be mapped before the fork, and the parent becomes subreaper before it too, so that
 * orphans come to it. Leftover processes are ended last, with the page telling which module forked
 * them.
 */
#include "host/cli/supervisor.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <new>
#include <sstream>
#include <thread>
#include <vector>

#include "host/core/journal.h"
#include "host/core/module_faults.h"
#include "host/core/printable.h"
#include "host/sim/text.h"

namespace vh::cli {

namespace {

using Clock = std::chrono::steady_clock;

// Read inside a signal handler, hence the type; 0 means there is no child to pass a signal to.
volatile sig_atomic_t watchedChild = 0;

// An interruption meant for the run goes to the child, which ends it cleanly.
extern "C" void passToChild(int signal) {
    // kill() with 0 would signal this whole process group, so nothing is sent until a child is
    // set.
    if (watchedChild > 0) ::kill(watchedChild, signal);
}

CallWatchPage* mapPage() {
    // Shared, so that the child's writes show up here after the fork; a private mapping would
    // leave each process its own copy.
    void* memory = ::mmap(nullptr, sizeof(CallWatchPage), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED) throw std::bad_alloc();
    return new (memory) CallWatchPage{};
}

std::string moduleText(const CallWatchPage::Module& module) {
    return printable(moduleNamed(module.className, module.file));
}

// "module "X" ("file")" and where: the call that ran, or the loading.
struct Culprit {
    std::string module;
    std::string where;
};

std::optional<Culprit> culpritOf(const CallWatchPage& page) {
    // Loading is tested first and takes its name from `opening`; otherwise the vessel in the
    // current slot answers. No result means neither was under way, so the end cannot be laid on a
    // module.
    if (page.loading.load()) return Culprit{moduleText(page.opening), "while loading"};
    const auto entry = static_cast<EntryPoint>(page.entry.load());
    if (entry == EntryPoint::none) return std::nullopt;
    const CallWatchPage::Vessel& vessel = page.vessels[page.slot.load() % CallWatchPage::kSlots];
    return Culprit{moduleText(vessel.module),
                   std::string("in ") + entryPointName(entry) + " of vessel " + text::inQuotes(vessel.name)};
}

std::string secondsText(std::chrono::milliseconds value) {
    std::ostringstream out;
    // 2500 ms reads "2.5 s" and 10000 ms reads "10 s".
    out << static_cast<double>(value.count()) / 1000.0 << " s";
    return out.str();
}

std::string endText(int status, bool timedOut, std::chrono::milliseconds limit) {
    // The timeout goes first: the status then holds the SIGKILL this process sent, which would
    // read as a crash of the module's own.
    if (timedOut) return "did not return within " + secondsText(limit);
    if (WIFSIGNALED(status)) return "was killed by " + signalText(WTERMSIG(status));
    return "ended the process with _exit(" + std::to_string(WEXITSTATUS(status)) + ")";
}

// Waits for the child; ends it when a module call has not returned in time.
int waitForChild(pid_t child, const CallWatchPage& page, std::chrono::milliseconds limit, bool& timedOut) {
    // A pidfd turns readable when the child ends, so poll() wakes at once. If none can be opened,
    // the loop sleeps 20 ms a round instead.
    const int ended = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    // One off the current count, so the first round sees a change and starts the clock.
    std::uint64_t seen = page.changes.load() + 1;
    Clock::time_point since = Clock::now();
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) break;
        const std::uint64_t now = page.changes.load(std::memory_order_acquire);
        const bool inCall = page.loading.load() || page.entry.load() != 0;
        // Each change of the counter restarts the clock, so the limit bounds one stretch without
        // progress, not the run: at 10 s, a run of minutes passes while the counter keeps moving.
        // After the kill the loop goes on until waitpid() has reaped the child.
        if (now != seen) {
            seen = now;
            since = Clock::now();
        } else if (inCall && Clock::now() - since >= limit && !timedOut) {
            timedOut = true;
            ::kill(child, SIGKILL);
        }
        if (ended >= 0) {
            pollfd fd{ended, POLLIN, 0};
            ::poll(&fd, 1, 100);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    if (ended >= 0) ::close(ended);
    return status;
}

// The processes whose parent this one is, the child's orphans among them.
std::vector<pid_t> ownChildren() {
    std::vector<pid_t> found;
    const pid_t self = ::getpid();
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return found;
    while (const dirent* entry = ::readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        // atoi() gives 0 for entries such as "self", which are no process directories.
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // The process name may itself hold spaces or ')', so the fields are read after the last
        // one: "42 (a) b) S 7" gives state S and parent 7.
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        char state = 0;
        pid_t parent = 0;
        if (rest >> state >> parent && parent == self) found.push_back(pid);
    }
    ::closedir(proc);
    return found;
}

std::string forkerOf(const CallWatchPage& page, pid_t pid) {
    // Capped, so that a count above kForks reads nothing past the table.
    const std::uint32_t count = std::min(page.forked.load(), CallWatchPage::kForks);
    for (std::uint32_t i = 0; i < count; ++i)
        if (page.forks[i].pid == pid) return moduleText(page.forks[i].module);
    return "a module";
}

// Ends what the child's modules left running: asked first, then killed.
void endLeftovers(const CallWatchPage& page, const Supervision& supervision) {
    std::vector<pid_t> left = ownChildren();
    for (pid_t pid : left) {
        supervision.report("warning: " + forkerOf(page, pid) + " left process " + std::to_string(pid) +
                           " running after the run; it was ended");
        ::kill(pid, SIGTERM);
    }
    const Clock::time_point giveUp = Clock::now() + std::chrono::milliseconds(500);
    while (!left.empty()) {
        // waitpid() gives 0 while a process runs; its id once reaped, or -1 when there is nothing
        // to wait for, drops it from the list.
        std::erase_if(left, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
        if (left.empty()) break;
        if (Clock::now() >= giveUp) {
            for (pid_t pid : left) ::kill(pid, SIGKILL);
            for (pid_t pid : left) ::waitpid(pid, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

void markEndReported(const char*, const char*) {
    // Tells the parent that the end has been reported, so that it stays silent about it.
    if (callWatchPage != nullptr) callWatchPage->endReported.store(true);
}

}  // namespace

int runSupervised(const Supervision& supervision, const std::function<int()>& work) {
    CallWatchPage* page = mapPage();
    // What the child's modules start comes to this process when the child ends.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // fork() copies unflushed stdio buffers, and their text would come out twice.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        supervision.report("cannot start the run: " + std::string(std::strerror(errno)));
        return 1;
    }
    if (child == 0) {
        startCallWatch(page);
        Host::setProcessEndHook(markEndReported);
        // The run ends as the host meant it, by a return or by an exception
        // the command reports: either way no module broke the process.
        struct FinishedWhenLeft {
            CallWatchPage* page;
            // Runs on a return and on unwinding, but not on _exit() or a fatal signal; that is how
            // the parent tells them apart.
            ~FinishedWhenLeft() { page->finished.store(true); }
        } const finished{page};
        return work();
    }
    // Set before the handlers go in and cleared after the old ones are back, so passToChild has a
    // target throughout.
    watchedChild = child;
    struct sigaction pass {};
    pass.sa_handler = passToChild;
    sigemptyset(&pass.sa_mask);
    struct sigaction oldInt {}, oldTerm {};
    ::sigaction(SIGINT, &pass, &oldInt);
    ::sigaction(SIGTERM, &pass, &oldTerm);
    bool timedOut = false;
    const int status = waitForChild(child, *page, supervision.moduleTimeout, timedOut);
    ::sigaction(SIGINT, &oldInt, nullptr);
    ::sigaction(SIGTERM, &oldTerm, nullptr);
    watchedChild = 0;
    int result = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    // The flag decides, not the status: a module calling _exit(0) leaves status 0, yet the run
    // gives 1.
    if (!page->finished.load()) {
        result = 1;
        if (!page->endReported.load()) {
            const std::optional<Culprit> culprit = culpritOf(*page);
            const std::string what = endText(status, timedOut, supervision.moduleTimeout);
            if (culprit)
                supervision.report(culprit->module + " " + what + " " + culprit->where +
                                   (timedOut ? "; the run was ended" : ""));
            else
                supervision.report("the run's process " + what + " outside any module call");
        }
        supervision.salvage();
    } else if (WIFSIGNALED(status)) {
        // The work was finished and only the process's end went wrong, so nothing is salvaged, but
        // the result is still 1.
        supervision.report("the run's process was killed by " + signalText(WTERMSIG(status)) + " after the run");
        result = 1;
    }
    endLeftovers(*page, supervision);
    return result;
}

}  // namespace vh::cli
