// A module that ends the process from inside one of its calls, and the text
// of a module's fault. Internal to the host core.
#pragma once

#include <string>
#include <string_view>

#include "host/core/host.h"

namespace vh {

// How a fault names its module: module "CLASS" ("FILE"). The text is as the
// module gave it; a message escapes it where it is printed.
std::string moduleNamed(std::string_view className, std::string_view file);

// Writes "vessel-host: message" on stderr, tells the process-end hook, and
// ends the process with status 1.
[[noreturn]] void endProcessForModule(const char* module, const std::string& message);

// Once per process: exit() and quick_exit() inside a module call, and an
// exception std::terminate stops inside a module, end the process through
// endProcessForModule.
void watchForExitInModules();

}  // namespace vh

#include <atomic>
#include <cstdint>
#include <sys/types.h>

namespace vh {

// "signal 11 (SIGSEGV, Segmentation fault)".
std::string signalText(int signal);

// What a supervising process can read of the module calls of the process it
// watches, in memory both share: which call runs (kept current without a
// system call), which module file is being opened, and the processes modules
// fork. Texts are cut to their capacity and always end in a NUL.
struct CallWatchPage {
    static constexpr std::size_t kNameCapacity = 128;
    static constexpr std::size_t kFileCapacity = 512;
    static constexpr std::uint32_t kSlots = 4096;  // vessel slots, taken modulo
    static constexpr std::uint32_t kForks = 64;

    struct Module {
        char className[kNameCapacity];
        char file[kFileCapacity];
    };
    struct Vessel {
        std::uint64_t serial;  // one more than that of the record whose names these are; 0: none yet
        Module module;
        char name[kNameCapacity];
    };
    struct Fork {
        pid_t pid;
        Module module;
    };

    std::atomic<std::uint64_t> changes;  // counts the start and end of every call and load
    std::atomic<std::uint32_t> entry;    // the running call's EntryPoint; none when none runs
    std::atomic<std::uint32_t> slot;     // its vessel's slot
    std::atomic<bool> loading;           // a module file is being opened
    Module opening;                      // which
    std::atomic<bool> endReported;       // the process named its own end (exit() in a call)
    std::atomic<bool> finished;          // the work ended and its outputs were written
    std::atomic<std::uint32_t> forked;
    Fork forks[kForks];
    Vessel vessels[kSlots];
};

// The page this process keeps current, or null while none is watched.
extern CallWatchPage* callWatchPage;

// Makes `page` (shared with the supervisor) the one kept current; records
// the processes a module forks and a module's own report of its end.
void startCallWatch(CallWatchPage* page);

// The call that runs now: `record` null when none. Called at each call's
// start and end, so it costs a branch while nothing is watched.
void noteRunningCall(const VesselRecord* record, std::uint32_t slot, EntryPoint entry);
inline void watchCall(const VesselRecord* record, std::uint32_t slot, EntryPoint entry) {
    if (callWatchPage != nullptr) noteRunningCall(record, slot, entry);
}
// A module file being opened (its initialisation runs), and its end.
void watchLoading(const std::string& className, const std::string& file);
void watchLoadingEnd();

}  // namespace vh
