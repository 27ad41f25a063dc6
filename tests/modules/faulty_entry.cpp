// Fault: one entry point misbehaves as the environment says, so that one
// module serves every row of a table of faults.
//
//   VESSEL_TEST_FAULT=ENTRY:HOW    e.g. ovcTimestep:exit
//
// ENTRY is an entry point's name, or "load" for the module's initialisation
// when its file is opened.
// HOW is one of
//   exit        exit(0)                     quick_exit  quick_exit(0)
//   throw       a std::runtime_error        throw-int   an int
//   terminate   a std::runtime_error into a function that may not throw
//   bad-alloc   a std::bad_alloc            segv        SIGSEGV
//   fork        a child process that lives on, named "faulty-orphan" (three
//               at most in one process); each leaves a file named by its
//               process id in the directory VESSEL_TEST_FAULT_DIR, if given
//   noise       control bytes and invalid UTF-8 on stdout, and an exception
//               whose message holds them too
//   hog         asks for 1 GiB (and gives it back)
//   _exit       _exit(3)                    abort       abort()
//   overflow    recursion without end       bus         SIGBUS
//   fpe         SIGFPE                      hang        never returns
//   mark        a line with the parent's process id and the open descriptors
//               ("0,1,2,3"), appended to the file named by this process's id in
//               VESSEL_TEST_FAULT_DIR ("load:mark" tells which processes loaded
//               the module themselves, and what they held then)
// Otherwise the vessel is sound; it has one child-side point, so that a
// check can hang it on a partner.
#include <dirent.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/modules/faulty_vessel.h"

namespace {

// Each frame holds a page the compiler cannot drop, until the stack ends
// (the depth is never reached).
volatile int deepest = 1 << 30;
[[gnu::noinline]] int recurse(int depth) {
    volatile char page[4096];
    page[0] = static_cast<char>(depth);
    if (depth >= deepest) return page[0];
    return recurse(depth + 1) + page[0];
}

// The numbers of this process's open descriptors, ascending, comma-separated.
std::string openDescriptors() {
    std::vector<int> open;
    if (DIR* fds = opendir("/proc/self/fd")) {
        while (const dirent* entry = readdir(fds))
            if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != dirfd(fds)) open.push_back(std::atoi(entry->d_name));
        closedir(fds);
    }
    std::sort(open.begin(), open.end());
    std::string list;
    for (int fd : open) list += (list.empty() ? "" : ",") + std::to_string(fd);
    return list;
}

void misbehave(const char* how) {
    if (std::strcmp(how, "exit") == 0) std::exit(0);
    if (std::strcmp(how, "quick_exit") == 0) std::quick_exit(0);
    if (std::strcmp(how, "throw") == 0) throw std::runtime_error("a fault of the module's own");
    if (std::strcmp(how, "throw-int") == 0) throw 42;
    if (std::strcmp(how, "terminate") == 0) {
        const auto fail = [] { throw std::runtime_error("a fault where none may leave"); };
        [&]() noexcept { fail(); }();
    }
    if (std::strcmp(how, "bad-alloc") == 0) throw std::bad_alloc();
    if (std::strcmp(how, "segv") == 0) std::raise(SIGSEGV);
    if (std::strcmp(how, "_exit") == 0) _exit(3);
    if (std::strcmp(how, "abort") == 0) std::abort();
    if (std::strcmp(how, "overflow") == 0) recurse(1);
    if (std::strcmp(how, "bus") == 0) std::raise(SIGBUS);
    if (std::strcmp(how, "fpe") == 0) std::raise(SIGFPE);
    if (std::strcmp(how, "hang") == 0)
        for (;;) sleep(1);
    if (std::strcmp(how, "noise") == 0) {
        std::fputs("noise \x1b[2J\x07 \xff\xfe end\n", stdout);
        std::fflush(stdout);
        throw std::runtime_error("noise \x1b[2J\x07 \xff\xfe end");
    }
    if (std::strcmp(how, "hog") == 0) {
        volatile std::size_t size = std::size_t{1} << 30;
        delete[] new char[size];
    }
    if (std::strcmp(how, "mark") == 0)
        if (const char* dir = std::getenv("VESSEL_TEST_FAULT_DIR")) {
            const std::string line = std::to_string(getppid()) + " " + openDescriptors() + "\n";
            if (std::FILE* file = std::fopen((std::string(dir) + "/" + std::to_string(getpid())).c_str(), "a")) {
                std::fputs(line.c_str(), file);
                std::fclose(file);
            }
        }
    static int forked = 0;
    if (std::strcmp(how, "fork") == 0 && forked < 3 && (++forked, fork() == 0)) {
        prctl(PR_SET_NAME, "faulty-orphan", 0, 0, 0);
        if (const char* dir = std::getenv("VESSEL_TEST_FAULT_DIR"))
            std::fclose(std::fopen((std::string(dir) + "/" + std::to_string(getpid())).c_str(), "w"));
        for (;;) pause();
    }
}

// Misbehaves when the environment names this entry point.
void maybeFail(const char* entry) {
    const char* fault = std::getenv("VESSEL_TEST_FAULT");
    if (fault == nullptr) return;
    const char* colon = std::strchr(fault, ':');
    if (colon == nullptr || std::string(fault, colon) != entry) return;
    misbehave(colon + 1);
}

// Runs when the module's file is opened.
const struct LoadFault {
    LoadFault() { maybeFail("load"); }
} loadFault;

class FaultyVessel : public SoundVessel {
public:
    using SoundVessel::SoundVessel;
    void setClassCaps(FILEHANDLE cfg) {
        SoundVessel::setClassCaps(cfg);
        CreateAttachment(true, {0, -1, 0}, {0, -1, 0}, {0, 0, 1}, "C1");
    }
};

FaultyVessel& as(VESSEL* vessel) { return frame::asVessel<FaultyVessel>(vessel); }

}  // namespace

OVC_MODULE_EXPORT VESSEL* OVC_CALL ovcInit(OBJHANDLE hVessel, int flightModel) {
    maybeFail("ovcInit");
    return frame::createVessel<FaultyVessel>(hVessel, flightModel);
}
// The object goes first, so that the fault leaks nothing.
OVC_MODULE_EXPORT void OVC_CALL ovcExit(VESSEL* vessel) {
    frame::destroyVessel<FaultyVessel>(vessel);
    if (vessel != nullptr) maybeFail("ovcExit");
}
OVC_MODULE_EXPORT void OVC_CALL ovcSetClassCaps(VESSEL* vessel, FILEHANDLE cfg) {
    maybeFail("ovcSetClassCaps");
    as(vessel).setClassCaps(cfg);
}
OVC_MODULE_EXPORT void OVC_CALL ovcLoadStateEx(VESSEL* vessel, FILEHANDLE scn, void* status) {
    maybeFail("ovcLoadStateEx");
    as(vessel).loadState(scn, status);
}
OVC_MODULE_EXPORT void OVC_CALL ovcSaveState(VESSEL* vessel, FILEHANDLE scn) {
    maybeFail("ovcSaveState");
    as(vessel).saveState(scn);
}
OVC_MODULE_EXPORT void OVC_CALL ovcTimestep(VESSEL* vessel, double simt) {
    maybeFail("ovcTimestep");
    as(vessel).timestep(simt);
}
OVC_MODULE_EXPORT int OVC_CALL ovcConsumeBufferedKey(VESSEL* vessel, DWORD key, bool down, char* kstate) {
    maybeFail("ovcConsumeBufferedKey");
    return frame::filterKey(as(vessel), key, down, kstate);
}
