#include "host/validate/runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <sstream>
#include <system_error>

#include "host/core/host.h"
#include "host/core/module_faults.h"
#include "host/validate/fork_server.h"

namespace vh::validate {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kOutputKept = 64 * 1024;

std::string oneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
    return text;
}

std::optional<Status> statusFromName(std::string_view name) {
    for (Status s : {Status::pass, Status::warn, Status::fail, Status::crash, Status::skip})
        if (name == statusName(s)) return s;
    return std::nullopt;
}

// The line of a child's output that says most: a sanitizer's summary or
// error line, else the last non-empty line.
std::string lastOutput(const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (line.find_first_not_of(" \t\r") != std::string::npos) lines.push_back(line);
    if (lines.empty()) return "";
    std::string chosen = lines.back();
    const auto telling = [&](std::string_view marker) {
        const auto found = std::find_if(lines.rbegin(), lines.rend(),
                                        [&](const std::string& l) { return l.find(marker) != std::string::npos; });
        return found != lines.rend() ? &*found : nullptr;
    };
    if (const std::string* summary = telling("SUMMARY: ")) chosen = *summary;
    else if (const std::string* error = telling("ERROR: ")) chosen = *error;
    if (chosen.size() > 300) chosen = chosen.substr(0, 300) + "...";
    return "; last output: " + chosen;
}

double seconds(std::chrono::milliseconds value) { return static_cast<double>(value.count()) / 1000.0; }

std::string secondsText(std::chrono::milliseconds value) {
    std::ostringstream out;
    out << seconds(value) << " s";
    return out.str();
}

void writeAll(int fd, const std::string& text, bool& ok) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

// --- the child's report of a module that ends it -----------------------------------

// Set once in a child, before the check runs.
int faultNoteFd = -1;
std::atomic<bool> faultNoted{false};
struct sigaction earlierActions[NSIG];

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};

// Only write(): called from a fatal signal's handler too.
void writeText(const char* text) {
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = write(faultNoteFd, text, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        left -= static_cast<std::size_t>(n);
    }
}

void writeFaultNote(const char* module, const std::initializer_list<const char*>& what) {
    if (faultNoteFd < 0 || faultNoted.exchange(true)) return;
    writeText("fault\n");
    writeText(module);
    writeText("\n");
    for (const char* part : what) writeText(part);
    writeText("\n");
}

void noteProcessEnd(const char* module, const char* message) { writeFaultNote(module, {message}); }

// Names the module the signal struck in, then lets the signal take its
// earlier course (the default, or a sanitizer's report).
void noteFatalSignal(int signal) {
    RunningCall call;
    if (Host::runningCall(call))
        writeFaultNote(call.module, {"module \"", call.module, "\" (\"", call.file, "\") crashed in ", call.entry,
                                     " of vessel \"", call.vessel, "\""});
    sigaction(signal, &earlierActions[signal], nullptr);
    raise(signal);
}

void reportModuleFaults(int resultFd) {
    faultNoteFd = resultFd;
    Host::setProcessEndHook(noteProcessEnd);
    // A module that overflows its stack still gets its note written.
    static char alternateStack[64 * 1024];
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    sigaltstack(&stack, nullptr);
    struct sigaction action{};
    action.sa_handler = noteFatalSignal;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : kFatalSignals) sigaction(signal, &action, &earlierActions[signal]);
}

// One child process running one check.
// The id of a check's process the fork server has not named yet.
constexpr pid_t kAwaited = 0;

struct Child {
    std::size_t job = 0;
    pid_t pid = kAwaited;  // also the id of the check's process group
    int processFd = -1;  // readable once the process has ended; -1 where the kernel has none
    int resultFd = -1;
    int outputFd = -1;
    Clock::time_point start;
    Clock::time_point deadline;
    std::string result;
    std::string output;

    bool drained() const { return resultFd < 0 && outputFd < 0; }
};

void closeFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// Reads what is there; closes the descriptor at its end.
void drain(int& fd, std::string& into, std::size_t keep) {
    char buffer[16384];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) return closeFd(fd);
    into.append(buffer, static_cast<std::size_t>(n));
    if (into.size() > keep) into.erase(0, into.size() - keep);
}

Outcome crashed(std::string detail, const Child& child) {
    return Outcome{Verdict{Status::crash, std::move(detail) + lastOutput(child.output), {}}, Clock::now() - child.start};
}

// A check that ended with a result and then died on its way out (unloading
// the module, or a sanitizer's report at exit): a failure stays a failure,
// anything else becomes a crash.
Outcome diedAfter(Outcome reported, const std::string& how, const Child& child) {
    const std::string ending = "the process then " + how;
    if (reported.verdict.status == Status::fail) {
        reported.verdict.detail += " (" + ending + lastOutput(child.output) + ")";
        return reported;
    }
    return crashed("the check ended (" + std::string(statusName(reported.verdict.status)) + ": " +
                       reported.verdict.detail + ") but " + ending,
                   child);
}

// A module ended the process inside an entry point and the child said which:
// a crash, charged to that module.
Outcome moduleEnded(const FaultNote& note, const Child& child, int status, const std::string& module) {
    const std::string how = WIFSIGNALED(status) ? "killed by " + signalText(WTERMSIG(status))
                                                : "exited with status " + std::to_string(WEXITSTATUS(status));
    std::string output = lastOutput(child.output);
    if (output.ends_with(note.what)) output.clear();  // the host's own line saying the same
    Outcome out{Verdict{Status::crash, note.what + " (" + how + ")" + output, {}}, Clock::now() - child.start};
    if (note.module != module) out.verdict.culprit = note.module;
    return out;
}

Outcome judge(const Child& child, int status, bool timedOut, std::chrono::milliseconds limit,
              const std::string& module) {
    if (!timedOut)
        if (const auto note = decodeFaultNote(child.result)) return moduleEnded(*note, child, status, module);
    Outcome reported;
    const bool haveResult = decodeOutcome(child.result, reported);
    if (timedOut) return crashed("no result within " + secondsText(limit) + " (a hang?): killed", child);
    if (WIFSIGNALED(status)) {
        const std::string how = "was killed by " + signalText(WTERMSIG(status));
        if (haveResult) return diedAfter(std::move(reported), how + " on its way out", child);
        return crashed("killed by " + signalText(WTERMSIG(status)), child);
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code == 0 && haveResult) return reported;
    if (haveResult) return diedAfter(std::move(reported), "exited with status " + std::to_string(code), child);
    return crashed("the check process exited with status " + std::to_string(code) + " without a result", child);
}

// A descriptor that becomes readable when the process ends, or -1.
int processDescriptor(pid_t pid) {
#if defined(SYS_pidfd_open)
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

// Whether the process has ended; it stays a zombie until it is waited for,
// so its id (and its group's) stays taken meanwhile.
bool hasEnded(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

class ChildPool {
public:
    ChildPool(const std::vector<Job>& allJobs, const RunSettings& runSettings)
        : jobs(allJobs), settings(runSettings), outcomes(allJobs.size()) {
        // What a check's process leaves behind comes to this process, which
        // reaps it once the check's group is killed.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        if (settings.isolation == Isolation::forkServer) startForkServer();
    }

    void run(const std::function<void(std::size_t, const Outcome&)>& done) {
        std::size_t emitted = 0;
        while (emitted < jobs.size()) {
            while (running.size() < std::max(1u, settings.parallel) && next < jobs.size()) start(next++);
            wait();
            reap();
            sweep();
            while (emitted < jobs.size() && outcomes[emitted]) {
                done(emitted, *outcomes[emitted]);
                ++emitted;
            }
        }
        for (int round = 0; round < 100 && !killedGroups.empty(); ++round) {
            usleep(10000);
            sweep();
        }
    }

private:
    // The server is forked now, before any check's process: this process has
    // loaded nothing of a module (it only located the files) and runs one
    // thread. Where it cannot start, the tool re-runs itself for each check,
    // with the same results.
    void startForkServer() {
        const auto work = [&jobs = jobs, &settings = settings](std::size_t job, int resultFd) {
            return runChild(*jobs[job].check, settings.modules, jobs[job].module, settings.seed, resultFd);
        };
        try {
            server.emplace(work, memoryLimit());
        } catch (const std::system_error&) {
            server.reset();
        }
    }

    std::uint64_t memoryLimit() const { return memoryLimitApplies() ? settings.memoryLimit : 0; }

    void start(std::size_t job) {
        int result[2] = {-1, -1};
        int output[2] = {-1, -1};
        if (pipe2(result, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) {
            const int error = errno;
            for (int& fd : result) closeFd(fd);
            return refuse(job, error);
        }
        Child child;
        child.job = job;
        child.start = Clock::now();
        child.deadline = child.start + settings.timeout;
        // The server forks the process meanwhile; its id comes back in the
        // order of the requests (see adopt).
        const bool started = server ? server->request(job, result[1], output[1])
                                    : (child.pid = spawn(childArguments(jobs[job], settings, result[1]), result[1],
                                                         output[1])) > 0;
        const int error = errno;
        close(result[1]);
        close(output[1]);
        if (!started) {
            close(result[0]);
            close(output[0]);
            return refuse(job, error);
        }
        child.resultFd = result[0];
        child.outputFd = output[0];
        if (child.pid != kAwaited) watch(child);
        running.push_back(std::move(child));
    }

    // Both sides set the group, so that it exists whichever runs first.
    static void watch(Child& child) {
        setpgid(child.pid, child.pid);
        child.processFd = processDescriptor(child.pid);
    }

    // The server's answer to the oldest request still open: that check's
    // process, or why it could not be forked.
    void adopt() {
        const pid_t pid = server->collect();
        const int error = errno;
        const auto awaiting =
            std::find_if(running.begin(), running.end(), [](const Child& child) { return child.pid == kAwaited; });
        if (awaiting == running.end()) return;
        if (pid > 0) {
            awaiting->pid = pid;
            return watch(*awaiting);
        }
        closeFd(awaiting->resultFd);
        closeFd(awaiting->outputFd);
        refuse(awaiting->job, error);
        running.erase(awaiting);
    }

    // Forks and runs the tool again in a process group of its own, under the
    // memory limit; the child's stdout and stderr go to `outputFd`, its stdin
    // is empty, and `resultFd` stays open across exec.
    pid_t spawn(const std::vector<std::string>& args, int resultFd, int outputFd) const {
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(settings.self.c_str()));
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        const int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
        const CheckProcessSetup setup{nothing, outputFd, memoryLimit()};
        const pid_t pid = fork();
        if (pid == 0) {
            // Only async-signal-safe calls until exec.
            enterCheckProcess(setup);
            fcntl(resultFd, F_SETFD, 0);
            execv(settings.self.c_str(), argv.data());
            _exit(127);
        }
        const int error = errno;
        if (nothing >= 0) close(nothing);
        errno = error;
        return pid;
    }

    void refuse(std::size_t job, int error) {
        outcomes[job] =
            Outcome{Verdict{Status::crash, std::string("cannot start the check: ") + std::strerror(error), {}}, {}};
    }

    // Waits for output, the end of a child, the server's answer or the
    // nearest deadline.
    void wait() {
        if (running.empty()) return;
        std::vector<pollfd> fds;
        std::vector<std::pair<Child*, int*>> owners;  // the child, and which of its pipes (null: the process)
        const bool answers = server && server->pending() > 0;
        if (answers) {
            fds.push_back({server->descriptor(), POLLIN, 0});
            owners.emplace_back(nullptr, nullptr);
        }
        Clock::time_point nearest = Clock::time_point::max();
        bool blind = false;  // a child whose end no descriptor shows
        for (Child& child : running) {
            if (child.pid != kAwaited) nearest = std::min(nearest, child.deadline);
            if (child.processFd >= 0) {
                fds.push_back({child.processFd, POLLIN, 0});
                owners.emplace_back(&child, nullptr);
            } else if (child.pid != kAwaited) {
                blind = true;
            }
            for (int* pipe : {&child.resultFd, &child.outputFd}) {
                if (*pipe < 0) continue;
                fds.push_back({*pipe, POLLIN, 0});
                owners.emplace_back(&child, pipe);
            }
        }
        long long left = std::chrono::duration_cast<std::chrono::milliseconds>(nearest - Clock::now()).count();
        left = std::clamp<long long>(left, 0, blind ? 10 : 1000);
        if (poll(fds.data(), fds.size(), static_cast<int>(left)) <= 0) return;
        // Drained before an answer can remove its child and with it their owners.
        for (std::size_t i = answers ? 1 : 0; i < fds.size(); ++i) {
            if (fds[i].revents == 0 || owners[i].second == nullptr) continue;
            Child& child = *owners[i].first;
            drain(*owners[i].second, owners[i].second == &child.resultFd ? child.result : child.output, kOutputKept);
        }
        if (answers && fds.front().revents != 0) adopt();
    }

    // Collects the children that ended or ran out of time. A check ends with
    // its process: whatever that process started is killed with its group,
    // so it neither outlives the check nor keeps its pipes open.
    void reap() {
        const Clock::time_point now = Clock::now();
        for (auto it = running.begin(); it != running.end();) {
            if (it->pid == kAwaited) {
                ++it;
                continue;
            }
            const bool ended = hasEnded(it->pid);
            const bool timedOut = !ended && now >= it->deadline;
            if (!ended && !timedOut) {
                ++it;
                continue;
            }
            kill(-it->pid, SIGKILL);
            if (timedOut) kill(it->pid, SIGKILL);
            int status = 0;
            waitpid(it->pid, &status, 0);
            killedGroups.push_back(it->pid);
            readToTheEnd(*it);
            closeFd(it->processFd);
            closeFd(it->resultFd);
            closeFd(it->outputFd);
            outcomes[it->job] = judge(*it, status, timedOut, settings.timeout, settings.modules[jobs[it->job].module].name);
            it = running.erase(it);
        }
    }

    // Reaps the killed processes of ended checks; a group is done when no
    // process of it is left to wait for.
    void sweep() {
        std::erase_if(killedGroups, [](pid_t group) {
            pid_t reaped = 0;
            while ((reaped = waitpid(-group, nullptr, WNOHANG)) > 0) {
            }
            return reaped < 0 && errno == ECHILD;
        });
    }

    // What the ended child left in its pipes; a process that escaped its
    // group and holds them open is not waited for long.
    static void readToTheEnd(Child& child) {
        const Clock::time_point giveUp = Clock::now() + std::chrono::milliseconds(500);
        while (!child.drained() && Clock::now() < giveUp) {
            pollfd fds[2];
            int* pipes[2];
            nfds_t count = 0;
            for (int* pipe : {&child.resultFd, &child.outputFd}) {
                if (*pipe < 0) continue;
                fds[count] = {*pipe, POLLIN, 0};
                pipes[count++] = pipe;
            }
            if (poll(fds, count, 50) <= 0) continue;
            for (nfds_t i = 0; i < count; ++i)
                if (fds[i].revents != 0)
                    drain(*pipes[i], pipes[i] == &child.resultFd ? child.result : child.output, kOutputKept);
        }
    }

    const std::vector<Job>& jobs;
    const RunSettings& settings;
    std::vector<std::optional<Outcome>> outcomes;
    std::vector<Child> running;
    std::vector<pid_t> killedGroups;
    std::size_t next = 0;
    std::optional<ForkServer> server;  // none: each check re-runs the tool
};

}  // namespace

CheckContext contextFor(const std::vector<ModuleTarget>& modules, std::size_t index, std::uint64_t seed) {
    CheckContext context;
    context.module = modules.at(index);
    for (std::size_t i = 0; i < modules.size(); ++i)
        if (i != index) context.partners.push_back(modules[i]);
    context.seed = seed;
    return context;
}

std::vector<std::string> childArguments(const Job& job, const RunSettings& settings, int resultFd) {
    std::vector<std::string> args = {"validate",
                                     "--internal-check",
                                     std::string(job.check->name),
                                     "--internal-module",
                                     std::to_string(job.module),
                                     "--internal-result-fd",
                                     std::to_string(resultFd),
                                     "--seed",
                                     std::to_string(settings.seed),
                                     "--"};
    for (const ModuleTarget& module : settings.modules) args.push_back(module.file.string());
    return args;
}

std::string encodeOutcome(const Outcome& outcome) {
    return std::string(statusName(outcome.verdict.status)) + "\n" + std::to_string(outcome.duration.count()) + "\n" +
           oneLine(outcome.verdict.culprit) + "\n" + oneLine(outcome.verdict.detail) + "\n";
}

bool decodeOutcome(std::string_view text, Outcome& outcome) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) return false;
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    if (lines.size() != 4) return false;
    const auto status = statusFromName(lines[0]);
    if (!status) return false;
    long long nanos = 0;
    try {
        nanos = std::stoll(std::string(lines[1]));
    } catch (const std::exception&) {
        return false;
    }
    outcome.verdict.status = *status;
    outcome.verdict.culprit = std::string(lines[2]);
    outcome.verdict.detail = std::string(lines[3]);
    outcome.duration = std::chrono::nanoseconds(nanos);
    return true;
}

std::optional<FaultNote> decodeFaultNote(std::string_view text) {
    constexpr std::string_view kMark = "fault\n";
    if (!text.starts_with(kMark)) return std::nullopt;
    text.remove_prefix(kMark.size());
    const std::size_t first = text.find('\n');
    if (first == std::string_view::npos) return std::nullopt;
    const std::size_t second = text.find('\n', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    return FaultNote{std::string(text.substr(0, first)), std::string(text.substr(first + 1, second - first - 1))};
}

bool memoryLimitApplies() {
#if defined(__SANITIZE_ADDRESS__)
    return false;
#else
    return true;
#endif
}

void runJobs(const std::vector<Job>& jobs, const RunSettings& settings,
             const std::function<void(std::size_t, const Outcome&)>& done) {
    if (settings.isolation != Isolation::inProcess) {
        ChildPool(jobs, settings).run(done);
        return;
    }
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const CheckContext context = contextFor(settings.modules, jobs[i].module, settings.seed);
        const Clock::time_point start = Clock::now();
        Verdict verdict = runCheck(*jobs[i].check, context);
        done(i, Outcome{std::move(verdict), Clock::now() - start});
    }
}

int runChild(const Check& check, const std::vector<ModuleTarget>& modules, std::size_t module, std::uint64_t seed,
             int resultFd) {
    reportModuleFaults(resultFd);
    const CheckContext context = contextFor(modules, module, seed);
    const Clock::time_point start = Clock::now();
    Verdict verdict = runCheck(check, context);
    const Outcome outcome{std::move(verdict), Clock::now() - start};
    bool ok = true;
    writeAll(resultFd, encodeOutcome(outcome), ok);
    close(resultFd);
    return ok ? 0 : 3;
}

}  // namespace vh::validate
