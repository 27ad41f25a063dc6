// The host itself: its making and teardown, the boundary of a module that
// ends the process, and the scenario files it hands to a module's state calls.
#include "host/core/host.h"

#include <cxxabi.h>

#include <algorithm>
#include <array>
#include <atomic>

#include "host/core/handles.h"
#include "host/core/internal.h"
#include "host/core/module_call.h"
#include "host/core/module_faults.h"
#include "host/core/module_loader.h"
#include "frame/host/keys.h"

namespace vh {

namespace detail {
// Constant initialisation and the initial-exec model make a read a plain load at a fixed thread
// offset, with no lazy set-up, which runningCall needs inside a signal handler.
[[gnu::tls_model("initial-exec")]] thread_local constinit Host* currentHost = nullptr;
}  // namespace detail

using detail::currentHost;

namespace {

// Counting starts at 1, so early hosts' file handles differ from defaultConfig's, which carries
// serial 0; the constructor's mask wraps the 65536th host to 0.
std::atomic<std::uint32_t> hostSerials{1};

constexpr std::uint32_t kConfigFile = 0;
constexpr std::uint32_t kReadFile = 1;
constexpr std::uint32_t kWriteFile = 2;

// The serial sits in the generation field, so another host's handle compares unequal: serial 1
// with index 1 packs to 0x6100010000000001.
FILEHANDLE fileHandle(std::uint32_t serial, std::uint32_t index) {
    return toHandle<FILEHANDLE>({HandleKind::file, 0, serial, index});
}

// Closes one of the host's scenario handles when the module call ends, the
// way it ends.
template <class T>
struct ClosedAfterCall {
    // A reference to the host's own pointer, so that the destructor clears the member itself, also
    // when a ModuleFault unwinds through the call.
    T*& handle;
    ~ClosedAfterCall() { handle = nullptr; }
};
// Spelled out for compilers without class template argument deduction for
// aggregates (clang 14, which the fuzz build uses).
template <class T>
ClosedAfterCall(T*&) -> ClosedAfterCall<T>;

}  // namespace

// Returns true even if the vessel no longer resolves; its fields then keep what the caller put in
// them. The pointers are borrowed from the records, so use them before those change.
bool Host::runningCall(RunningCall& call) {
    const Host* host = currentHost;
    if (host == nullptr || host->running.entry == EntryPoint::none) return false;
    call.entry = entryPointName(host->running.entry);
    if (const VesselRecord* vessel = host->find(host->running.vessel)) {
        call.module = vessel->className.c_str();
        if (vessel->module != nullptr) call.file = vessel->module->path().c_str();
        call.vessel = vessel->name.c_str();
    }
    return true;
}

// Call it only inside a catch block, since currentExceptionText reads the exception in flight. The
// names are copied into the fault, which therefore outlives the vessel's record.
void Host::throwFault(VesselId vessel, EntryPoint entry) const {
    const VesselRecord* target = find(vessel);
    const std::string module = target != nullptr ? target->className : std::string("?");
    const std::string file = target != nullptr && target->module != nullptr ? target->module->path().string() : "?";
    const std::string name = target != nullptr ? target->name : std::string("?");
    throw ModuleFault(module, entry,
                      moduleNamed(module, file) + " let " + currentExceptionText() + " out of " +
                          entryPointName(entry) + " of vessel \"" + name + "\"");
}

Host::Host(HostOptions options)
    : loader_(std::move(options.moduleDirectories)),
      serial_(hostSerials.fetch_add(1) & kHandleGenerationMask) {
    journal_.setEnabled(options.journal);
    doomed.reserve(64);
    swept.reserve(64);
    watchForExitInModules();
}

// The loop ends only because destroyVessel takes the id out of vessels_. A fault must be caught
// here: leaving a destructor, it would call std::terminate.
Host::~Host() {
    while (!vessels_.empty()) {
        try {
            destroyVessel(vessels_.back());
        } catch (const ModuleFault& fault) {
            endProcessForModule(fault.module().c_str(), fault.what());
        }
    }
}

Host* Host::current() { return currentHost; }

FILEHANDLE Host::defaultConfig() { return toHandle<FILEHANDLE>({HandleKind::file, 0, 0, kConfigFile}); }

// The index tells the two directions apart, so a write handle never yields a reader.
ScenarioReader* Host::reader(FILEHANDLE file) {
    return activeReader != nullptr && file == fileHandle(serial_, kReadFile) ? activeReader : nullptr;
}

ScenarioWriter* Host::writer(FILEHANDLE file) {
    return activeWriter != nullptr && file == fileHandle(serial_, kWriteFile) ? activeWriter : nullptr;
}

// The module's pointer is only compared, not dereferenced, until it proves to be the active
// status.
ParseStatus* Host::parseStatus(void* status) {
    return activeStatus != nullptr && status == activeStatus ? activeStatus : nullptr;
}

std::vector<Diagnostic> Host::loadState(VesselId vessel, const ScenarioBlock& block) {
    VesselRecord& target = record(vessel);
    ScenarioReader lines(block);
    ParseStatus status{&lines, block.file, {}};
    activeReader = &lines;
    activeStatus = &status;
    // Declared after lines and status, the guards run before those locals die, so the host never
    // keeps a pointer into a dead frame.
    const ClosedAfterCall closeReader{activeReader};
    const ClosedAfterCall closeStatus{activeStatus};
    callModule(vessel, EntryPoint::loadState, [&] {
        target.module->entry().loadState(target.object, fileHandle(serial_, kReadFile), &status);
    });
    // The diagnostics move into the result before the locals are destroyed; a member needs the
    // explicit move to avoid a copy.
    return std::move(status.diagnostics);
}

// If the module throws, the lines written so far are dropped with out.
std::vector<std::string> Host::saveState(VesselId vessel) {
    VesselRecord& target = record(vessel);
    ScenarioWriter out;
    activeWriter = &out;
    const ClosedAfterCall closeWriter{activeWriter};
    callModule(vessel, EntryPoint::saveState,
               [&] { target.module->entry().saveState(target.object, fileHandle(serial_, kWriteFile)); });
    return std::move(out.lines);
}

}  // namespace vh
