// A module that ends the process: exit() or quick_exit() inside one of its
// calls, or an exception std::terminate stops (out of its initialisation, or
// out of a function of its own that may not throw), is named on stderr and
// the process ends with status 1; and the text of a module's exception.
#include "host/core/module_faults.h"

#include <cxxabi.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <pthread.h>
#include <cstring>

#include "host/core/module_loader.h"
#include "host/core/printable.h"

namespace vh {

namespace {

std::atomic<Host::ProcessEndHook> processEndHook{nullptr};

}  // namespace

std::string moduleNamed(std::string_view className, std::string_view file) {
    return "module \"" + std::string(className) + "\" (\"" + std::string(file) + "\")";
}

// Writes the message on stderr, tells the hook, and ends with status 1.
[[noreturn]] void endProcessForModule(const char* module, const std::string& message) {
    std::fflush(stdout);
    // The message holds names and exception text from the module.
    const std::string line = "vessel-host: " + printable(message) + "\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
    if (const Host::ProcessEndHook hook = processEndHook.load()) hook(module, message.c_str());
    if (callWatchPage != nullptr) callWatchPage->endReported.store(true);
    ::_exit(1);
}

namespace {

// Registered once: exit() and quick_exit() run these before the process
// ends. Outside a module call they do nothing, so the host's own exit is as
// it was.
void endIfInModuleCall(const char* how) {
    if (const ModuleOpening* module = moduleBeingOpened())
        endProcessForModule(module->className.c_str(),
                            moduleNamed(module->className, module->file) + " called " + how + " while loading");
    RunningCall call;
    if (!Host::runningCall(call)) return;
    endProcessForModule(call.module, moduleNamed(call.module, call.file) + " called " + how + " in " + call.entry +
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
    if (const ModuleOpening* module = moduleBeingOpened())
        endProcessForModule(module->className.c_str(), moduleNamed(module->className, module->file) + " let " +
                                                           exceptionInFlight() +
                                                           " out of its initialisation when it was loaded");
    if (Host::runningCall(call))
        endProcessForModule(call.module, moduleNamed(call.module, call.file) + " ended the process with " +
                                             exceptionInFlight() + " in " + call.entry + " of vessel \"" +
                                             call.vessel + "\"");
    if (earlierTerminate != nullptr) earlierTerminate();
    std::abort();
}

}  // namespace

void watchForExitInModules() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::atexit(exitDuringModuleCall);
        std::at_quick_exit(quickExitDuringModuleCall);
        earlierTerminate = std::set_terminate(terminateInModule);
    });
}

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

void Host::setProcessEndHook(ProcessEndHook hook) { processEndHook.store(hook); }

std::string signalText(int signal) {
    const char* abbreviation = sigabbrev_np(signal);
    const char* description = strsignal(signal);
    std::string out = "signal " + std::to_string(signal);
    if (abbreviation != nullptr) out += " (SIG" + std::string(abbreviation);
    if (abbreviation != nullptr && description != nullptr) out += ", " + std::string(description);
    if (abbreviation != nullptr) out += ")";
    return out;
}

// --- the page a supervisor reads ----------------------------------------------

CallWatchPage* callWatchPage = nullptr;

namespace {

// Only memory writes: also called in a forked process before it runs on.
template <std::size_t N>
void copyText(char (&into)[N], const char* text) {
    std::size_t n = 0;
    for (; n + 1 < N && text[n] != '\0'; ++n) into[n] = text[n];
    into[n] = '\0';
}

void copyModule(CallWatchPage::Module& into, const VesselRecord& record) {
    copyText(into.className, record.className.c_str());
    copyText(into.file, record.module != nullptr ? record.module->path().c_str() : "");
}

// In the child of a fork() inside a module call: which module it came from.
void noteForkedProcess() {
    CallWatchPage* page = callWatchPage;
    const Host* host = Host::current();
    if (page == nullptr || host == nullptr || host->context().record == nullptr) return;
    const std::uint32_t index = page->forked.fetch_add(1);
    if (index >= CallWatchPage::kForks) return;
    page->forks[index].pid = ::getpid();
    copyModule(page->forks[index].module, *host->context().record);
}

}  // namespace

void startCallWatch(CallWatchPage* page) {
    callWatchPage = page;
    static std::once_flag once;
    std::call_once(once, [] { ::pthread_atfork(nullptr, nullptr, noteForkedProcess); });
}

void noteRunningCall(const VesselRecord* record, std::uint32_t slot, EntryPoint entry) {
    CallWatchPage& page = *callWatchPage;
    if (record != nullptr) {
        CallWatchPage::Vessel& names = page.vessels[slot % CallWatchPage::kSlots];
        if (names.serial != record->serial + 1) {
            copyModule(names.module, *record);
            copyText(names.name, record->name.c_str());
            names.serial = record->serial + 1;
        }
    }
    page.slot.store(slot, std::memory_order_relaxed);
    page.entry.store(static_cast<std::uint32_t>(record != nullptr ? entry : EntryPoint::none),
                     std::memory_order_relaxed);
    page.changes.fetch_add(1, std::memory_order_release);
}

void watchLoading(const std::string& className, const std::string& file) {
    CallWatchPage* page = callWatchPage;
    if (page == nullptr) return;
    copyText(page->opening.className, className.c_str());
    copyText(page->opening.file, file.c_str());
    page->loading.store(true, std::memory_order_relaxed);
    page->changes.fetch_add(1, std::memory_order_release);
}

void watchLoadingEnd() {
    CallWatchPage* page = callWatchPage;
    if (page == nullptr) return;
    page->loading.store(false, std::memory_order_relaxed);
    page->changes.fetch_add(1, std::memory_order_release);
}

}  // namespace vh
