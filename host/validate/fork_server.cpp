#include "host/validate/fork_server.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <system_error>
#include <utility>

#include "host/sim/output.h"

namespace vh::validate {

namespace {

// Where a check's process finds its result descriptor: the first after the
// standard streams, as in a process that ran the tool again.
constexpr int kResultFd = 3;

struct Request {
    std::uint64_t job = 0;
};

// The id of the process forked, or minus the errno of the failed fork.
using Reply = std::int64_t;

// What buffered output there is goes out now: a forked process would write
// its copy again when it ends.
void flushStandardStreams() {
    std::cout.flush();
    std::cerr.flush();
    std::clog.flush();
    std::fflush(nullptr);
}

bool sendRequest(int socket, const Request& request, int resultFd, int outputFd) {
    const int fds[2] = {resultFd, outputFd};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof fds)] = {};
    iovec data{const_cast<Request*>(&request), sizeof request};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* rights = CMSG_FIRSTHDR(&message);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    rights->cmsg_len = CMSG_LEN(sizeof fds);
    std::memcpy(CMSG_DATA(rights), fds, sizeof fds);
    ssize_t sent = 0;
    do sent = sendmsg(socket, &message, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(sizeof request);
}

// False at the end of the requests (the tool closed its side) or on a
// malformed one.
bool receiveRequest(int socket, Request& request, int (&fds)[2]) {
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof fds)] = {};
    iovec data{&request, sizeof request};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t received = 0;
    do received = recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    while (received < 0 && errno == EINTR);
    const cmsghdr* rights = CMSG_FIRSTHDR(&message);
    if (received != static_cast<ssize_t>(sizeof request) || rights == nullptr || rights->cmsg_type != SCM_RIGHTS ||
        rights->cmsg_len != CMSG_LEN(sizeof fds))
        return false;
    std::memcpy(fds, CMSG_DATA(rights), sizeof fds);
    return true;
}

void sendReply(int socket, Reply reply) {
    ssize_t sent = 0;
    do sent = send(socket, &reply, sizeof reply, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
}

// fork(), but the new process is a child of this process's parent.
pid_t forkSibling() {
    // With no stack, no thread ids and no TLS the remaining arguments are
    // zero in any order the architecture takes them.
    return static_cast<pid_t>(syscall(SYS_clone, CLONE_PARENT | SIGCHLD, 0, 0, 0, 0));
}

// The check's process: set up as a process that ran the tool again would be
// (its standard streams, the result descriptor and nothing else open), it
// runs the check and ends as the tool ends: its standard output checked,
// through exit().
[[noreturn]] void runCheckProcess(int input, const int (&fds)[2], std::size_t job, const ForkServer::Work& work,
                                  std::uint64_t memoryLimit) {
    const int result = fds[0];
    enterCheckProcess({input, fds[1], memoryLimit});
    if (result != kResultFd) dup2(result, kResultFd);
    else fcntl(kResultFd, F_SETFD, 0);
    close_range(kResultFd + 1, ~0U, 0);
    std::exit(checkedStandardOutput(work(job, kResultFd)));
}

// Closes every descriptor but the standard streams, `a` and `b` (-1 for none).
void keepOnly(int a, int b) {
    if (a > b) std::swap(a, b);
    unsigned first = STDERR_FILENO + 1;
    for (int kept : {a, b}) {
        if (kept < static_cast<int>(first)) continue;
        if (static_cast<unsigned>(kept) > first) close_range(first, static_cast<unsigned>(kept) - 1, 0);
        first = static_cast<unsigned>(kept) + 1;
    }
    close_range(first, ~0U, 0);
}

// The server's loop: one check process per request, until the tool closes
// its side. The server holds the standard streams, its socket and
// /dev/null; each request's descriptors only until its process is forked.
[[noreturn]] void serve(int socket, int input, pid_t tool, const ForkServer::Work& work, std::uint64_t memoryLimit) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != tool) _exit(0);
    keepOnly(socket, input);
    for (;;) {
        Request request;
        int fds[2] = {-1, -1};
        if (!receiveRequest(socket, request, fds)) _exit(0);
        const pid_t pid = forkSibling();
        if (pid == 0) {
            close(socket);
            runCheckProcess(input, fds, request.job, work, memoryLimit);
        }
        const int error = errno;
        close(fds[0]);
        close(fds[1]);
        sendReply(socket, pid > 0 ? Reply{pid} : -Reply{error});
    }
}

}  // namespace

void enterCheckProcess(const CheckProcessSetup& setup) {
    setpgid(0, 0);
    if (setup.inputFd >= 0) dup2(setup.inputFd, STDIN_FILENO);
    dup2(setup.outputFd, STDOUT_FILENO);
    dup2(setup.outputFd, STDERR_FILENO);
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    if (setup.memoryLimit > 0) {
        const rlimit memory{setup.memoryLimit, setup.memoryLimit};
        setrlimit(RLIMIT_AS, &memory);
    }
}

bool singleThreaded() {
    std::error_code error;
    std::filesystem::directory_iterator tasks("/proc/self/task", error);
    if (error) return false;
    return std::distance(tasks, std::filesystem::directory_iterator{}) == 1;
}

ForkServer::ForkServer(Work work, std::uint64_t memoryLimit) {
    if (!singleThreaded())
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "the fork server is started from a single-threaded process only");
    int pair[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot open the fork server's socket");
    const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    flushStandardStreams();
    const pid_t tool = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        close(pair[0]);
        serve(pair[1], input, tool, work, memoryLimit);
    }
    const int error = errno;
    close(pair[1]);
    if (input >= 0) close(input);
    if (pid < 0) {
        close(pair[0]);
        throw std::system_error(error, std::generic_category(), "cannot start the fork server");
    }
    server = pid;
    control = pair[0];
}

ForkServer::~ForkServer() {
    close(control);
    int status = 0;
    while (waitpid(server, &status, 0) < 0 && errno == EINTR) {
    }
}

bool ForkServer::request(std::size_t job, int resultFd, int outputFd) {
    if (!sendRequest(control, Request{job}, resultFd, outputFd)) return false;
    ++requested;
    return true;
}

pid_t ForkServer::collect() {
    --requested;
    Reply reply = 0;
    ssize_t received = 0;
    do received = recv(control, &reply, sizeof reply, 0);
    while (received < 0 && errno == EINTR);
    if (received != static_cast<ssize_t>(sizeof reply)) {
        if (received >= 0) errno = EPIPE;
        return -1;
    }
    if (reply < 0) {
        errno = static_cast<int>(-reply);
        return -1;
    }
    return static_cast<pid_t>(reply);
}

}  // namespace vh::validate
