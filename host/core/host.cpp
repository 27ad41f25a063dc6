// The host itself: its making and teardown, the boundary of a module that
// ends the process, and the scenario files it hands to a module's state calls.
#include "host/core/host.h"

#include <cxxabi.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "host/core/handles.h"
#include "host/core/internal.h"
#include "host/core/module_call.h"
#include "frame/host/keys.h"

namespace vh {

namespace detail {
[[gnu::tls_model("initial-exec")]] thread_local constinit Host* currentHost = nullptr;
}  // namespace detail

using detail::currentHost;

namespace {

std::atomic<std::uint32_t> hostSerials{1};

constexpr std::uint32_t kConfigFile = 0;
constexpr std::uint32_t kReadFile = 1;
constexpr std::uint32_t kWriteFile = 2;

FILEHANDLE fileHandle(std::uint32_t serial, std::uint32_t index) {
    return toHandle<FILEHANDLE>({HandleKind::file, 0, serial, index});
}

// Closes one of the host's scenario handles when the module call ends, the
// way it ends.
template <class T>
struct ClosedAfterCall {
    T*& handle;
    ~ClosedAfterCall() { handle = nullptr; }
};
// Spelled out for compilers without class template argument deduction for
// aggregates (clang 14, which the fuzz build uses).
template <class T>
ClosedAfterCall(T*&) -> ClosedAfterCall<T>;

// --- a module that ends the process -------------------------------------------

std::atomic<Host::ProcessEndHook> processEndHook{nullptr};

// Writes the message on stderr, tells the hook, and ends with status 1.
[[noreturn]] void endProcessForModule(const char* module, const std::string& message) {
    std::fflush(stdout);
    const std::string line = "vessel-host: " + message + "\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
    if (const Host::ProcessEndHook hook = processEndHook.load()) hook(module, message.c_str());
    ::_exit(1);
}

// Registered once: exit() and quick_exit() run these before the process
// ends. Outside a module call they do nothing, so the host's own exit is as
// it was.
void endIfInModuleCall(const char* how) {
    RunningCall call;
    if (!Host::runningCall(call)) return;
    endProcessForModule(call.module, "module \"" + std::string(call.module) + "\" called " + how + " in " + call.entry +
                                         " of vessel \"" + call.vessel + "\"");
}
void exitDuringModuleCall() { endIfInModuleCall("exit()"); }
void quickExitDuringModuleCall() { endIfInModuleCall("quick_exit()"); }

std::terminate_handler earlierTerminate = nullptr;

std::string exceptionInFlight() {
    if (const std::exception_ptr exception = std::current_exception()) {
        try {
            std::rethrow_exception(exception);
        } catch (...) {
            return currentExceptionText();
        }
    }
    return "no exception";
}

// An exception that cannot leave a module (its initialisation, run inside
// dlopen, or a function of its own that may not throw) ends the process in
// std::terminate; inside a module it is named, elsewhere the earlier
// handler runs.
void terminateInModule() {
    RunningCall call;
    if (const std::string* module = moduleBeingOpened())
        endProcessForModule(module->c_str(), "module \"" + *module + "\" let " + exceptionInFlight() +
                                                 " out of its initialisation when it was loaded");
    if (Host::runningCall(call))
        endProcessForModule(call.module, "module \"" + std::string(call.module) + "\" ended the process with " +
                                             exceptionInFlight() + " in " + call.entry + " of vessel \"" +
                                             call.vessel + "\"");
    if (earlierTerminate != nullptr) earlierTerminate();
    std::abort();
}

void watchForExitInModules() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::atexit(exitDuringModuleCall);
        std::at_quick_exit(quickExitDuringModuleCall);
        earlierTerminate = std::set_terminate(terminateInModule);
    });
}

}  // namespace

std::string currentExceptionText() {
    std::string type = "an exception of unknown type";
    if (const std::type_info* info = abi::__cxa_current_exception_type()) {
        int status = 0;
        char* readable = abi::__cxa_demangle(info->name(), nullptr, nullptr, &status);
        type = status == 0 && readable != nullptr ? readable : info->name();
        std::free(readable);
    }
    try {
        throw;
    } catch (const std::exception& e) {
        return type + " (\"" + e.what() + "\")";
    } catch (...) {
        return type;
    }
}

bool Host::runningCall(RunningCall& call) {
    const Host* host = currentHost;
    if (host == nullptr || host->running.entry == EntryPoint::none) return false;
    call.entry = entryPointName(host->running.entry);
    if (const VesselRecord* vessel = host->find(host->running.vessel)) {
        call.module = vessel->className.c_str();
        call.vessel = vessel->name.c_str();
    }
    return true;
}

void Host::setProcessEndHook(ProcessEndHook hook) { processEndHook.store(hook); }

void Host::throwFault(VesselId vessel, EntryPoint entry) const {
    const VesselRecord* target = find(vessel);
    const std::string module = target != nullptr ? target->className : std::string("?");
    const std::string name = target != nullptr ? target->name : std::string("?");
    throw ModuleFault(module, entry,
                      "module \"" + module + "\" let " + currentExceptionText() + " out of " + entryPointName(entry) +
                          " of vessel \"" + name + "\"");
}

Host::Host(HostOptions options)
    : loader_(std::move(options.moduleDirectories)),
      serial_(hostSerials.fetch_add(1) & kHandleGenerationMask) {
    journal_.setEnabled(options.journal);
    doomed.reserve(64);
    swept.reserve(64);
    watchForExitInModules();
}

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

ScenarioReader* Host::reader(FILEHANDLE file) {
    return activeReader != nullptr && file == fileHandle(serial_, kReadFile) ? activeReader : nullptr;
}

ScenarioWriter* Host::writer(FILEHANDLE file) {
    return activeWriter != nullptr && file == fileHandle(serial_, kWriteFile) ? activeWriter : nullptr;
}

ParseStatus* Host::parseStatus(void* status) {
    return activeStatus != nullptr && status == activeStatus ? activeStatus : nullptr;
}

std::vector<Diagnostic> Host::loadState(VesselId vessel, const ScenarioBlock& block) {
    VesselRecord& target = record(vessel);
    ScenarioReader lines(block);
    ParseStatus status{&lines, block.file, {}};
    activeReader = &lines;
    activeStatus = &status;
    const ClosedAfterCall closeReader{activeReader};
    const ClosedAfterCall closeStatus{activeStatus};
    callModule(vessel, EntryPoint::loadState, [&] {
        target.module->entry().loadState(target.object, fileHandle(serial_, kReadFile), &status);
    });
    return std::move(status.diagnostics);
}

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
