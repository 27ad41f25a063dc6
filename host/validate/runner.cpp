#include "host/validate/runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <sstream>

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

std::string signalText(int signal) {
    const char* abbreviation = sigabbrev_np(signal);
    const char* description = strsignal(signal);
    std::string out = "signal " + std::to_string(signal);
    if (abbreviation != nullptr) out += " (SIG" + std::string(abbreviation);
    if (abbreviation != nullptr && description != nullptr) out += ", " + std::string(description);
    if (abbreviation != nullptr) out += ")";
    return out;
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

// One child process running one check.
struct Child {
    std::size_t job = 0;
    pid_t pid = -1;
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
    return Outcome{Verdict{Status::crash, std::move(detail) + lastOutput(child.output)}, Clock::now() - child.start};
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

Outcome judge(const Child& child, int status, bool timedOut, std::chrono::milliseconds limit) {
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

class ChildPool {
public:
    ChildPool(const std::vector<Job>& allJobs, const RunSettings& runSettings)
        : jobs(allJobs), settings(runSettings), outcomes(allJobs.size()) {}

    void run(const std::function<void(std::size_t, const Outcome&)>& done) {
        std::size_t emitted = 0;
        while (emitted < jobs.size()) {
            while (running.size() < std::max(1u, settings.parallel) && next < jobs.size()) start(next++);
            wait();
            reap();
            while (emitted < jobs.size() && outcomes[emitted]) {
                done(emitted, *outcomes[emitted]);
                ++emitted;
            }
        }
    }

private:
    void start(std::size_t job) {
        int result[2] = {-1, -1};
        int output[2] = {-1, -1};
        if (pipe2(result, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) {
            const int error = errno;
            for (int& fd : result) closeFd(fd);
            return refuse(job, error);
        }
        const std::vector<std::string> args = childArguments(jobs[job], settings, result[1]);
        Child child;
        child.job = job;
        child.start = Clock::now();
        child.deadline = child.start + settings.timeout;
        child.pid = spawn(args, result[1], output[1]);
        const int error = errno;
        close(result[1]);
        close(output[1]);
        if (child.pid < 0) {
            close(result[0]);
            close(output[0]);
            return refuse(job, error);
        }
        child.resultFd = result[0];
        child.outputFd = output[0];
        running.push_back(std::move(child));
    }

    // Forks and runs the tool again; the child's stdout and stderr go to
    // `outputFd`, its stdin is empty, and `resultFd` stays open across exec.
    pid_t spawn(const std::vector<std::string>& args, int resultFd, int outputFd) const {
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(settings.self.c_str()));
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        const int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
        const pid_t pid = fork();
        if (pid == 0) {
            // Only async-signal-safe calls until exec.
            if (nothing >= 0) dup2(nothing, STDIN_FILENO);
            dup2(outputFd, STDOUT_FILENO);
            dup2(outputFd, STDERR_FILENO);
            fcntl(resultFd, F_SETFD, 0);
            const rlimit noCore{0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            execv(settings.self.c_str(), argv.data());
            _exit(127);
        }
        const int error = errno;
        if (nothing >= 0) close(nothing);
        errno = error;
        return pid;
    }

    void refuse(std::size_t job, int error) {
        outcomes[job] = Outcome{Verdict{Status::crash, std::string("cannot start the check: ") + std::strerror(error)}, {}};
    }

    // Waits for output, the end of a child or the nearest deadline.
    void wait() {
        if (running.empty()) return;
        std::vector<pollfd> fds;
        std::vector<std::pair<Child*, bool>> owners;  // the child, and whether it is the result pipe
        Clock::time_point nearest = Clock::time_point::max();
        bool exiting = false;
        for (Child& child : running) {
            nearest = std::min(nearest, child.deadline);
            if (child.drained()) exiting = true;
            if (child.resultFd >= 0) {
                fds.push_back({child.resultFd, POLLIN, 0});
                owners.emplace_back(&child, true);
            }
            if (child.outputFd >= 0) {
                fds.push_back({child.outputFd, POLLIN, 0});
                owners.emplace_back(&child, false);
            }
        }
        long long left = std::chrono::duration_cast<std::chrono::milliseconds>(nearest - Clock::now()).count();
        left = std::clamp<long long>(left, 0, 1000);
        if (exiting) left = std::min<long long>(left, 2);
        if (poll(fds.data(), fds.size(), static_cast<int>(left)) <= 0) return;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            Child& child = *owners[i].first;
            if (owners[i].second) drain(child.resultFd, child.result, kOutputKept);
            else drain(child.outputFd, child.output, kOutputKept);
        }
    }

    // Collects the children that ended or ran out of time.
    void reap() {
        const Clock::time_point now = Clock::now();
        for (auto it = running.begin(); it != running.end();) {
            int status = 0;
            bool timedOut = false;
            bool ended = it->drained() && waitpid(it->pid, &status, WNOHANG) == it->pid;
            if (!ended && now >= it->deadline) {
                kill(it->pid, SIGKILL);
                waitpid(it->pid, &status, 0);
                ended = timedOut = true;
            }
            if (!ended) {
                ++it;
                continue;
            }
            closeFd(it->resultFd);
            closeFd(it->outputFd);
            outcomes[it->job] = judge(*it, status, timedOut, settings.timeout);
            it = running.erase(it);
        }
    }

    const std::vector<Job>& jobs;
    const RunSettings& settings;
    std::vector<std::optional<Outcome>> outcomes;
    std::vector<Child> running;
    std::size_t next = 0;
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
           oneLine(outcome.verdict.detail) + "\n";
}

bool decodeOutcome(std::string_view text, Outcome& outcome) {
    const std::size_t first = text.find('\n');
    const std::size_t second = first == std::string_view::npos ? first : text.find('\n', first + 1);
    if (second == std::string_view::npos || text.find('\n', second + 1) != text.size() - 1) return false;
    const auto status = statusFromName(text.substr(0, first));
    if (!status) return false;
    long long nanos = 0;
    try {
        nanos = std::stoll(std::string(text.substr(first + 1, second - first - 1)));
    } catch (const std::exception&) {
        return false;
    }
    outcome.verdict.status = *status;
    outcome.verdict.detail = std::string(text.substr(second + 1, text.size() - second - 2));
    outcome.duration = std::chrono::nanoseconds(nanos);
    return true;
}

void runJobs(const std::vector<Job>& jobs, const RunSettings& settings,
             const std::function<void(std::size_t, const Outcome&)>& done) {
    if (!settings.inProcess) {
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
