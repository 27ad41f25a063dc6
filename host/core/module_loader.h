// Finding, opening and binding vessel modules.
//
// A module is a shared library named after its vessel class (TSDome1 ->
// TSDome1.so) in one of the module directories. It is opened with every
// symbol resolved at once, and its seven entry points are bound by their exact
// names. A class name that could name a file elsewhere is refused before any
// file is touched.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "frame/host/module_abi.h"

namespace vh {

class ModuleError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ModuleEntryPoints {
    OvcInitFn init = nullptr;
    OvcExitFn exit = nullptr;
    OvcSetClassCapsFn setClassCaps = nullptr;
    OvcLoadStateExFn loadState = nullptr;
    OvcSaveStateFn saveState = nullptr;
    OvcTimestepFn timestep = nullptr;
    OvcConsumeBufferedKeyFn consumeKey = nullptr;
};

class LoadedModule {
public:
    // Opens the file and binds the entry points; throws ModuleError naming the
    // file and every missing entry point.
    LoadedModule(std::filesystem::path file, std::string className);
    ~LoadedModule();
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    const std::string& className() const { return name; }
    const std::filesystem::path& path() const { return file; }
    const ModuleEntryPoints& entry() const { return entryPoints; }
    void* nativeHandle() const { return library; }

private:
    std::filesystem::path file;
    std::string name;
    void* library = nullptr;
    ModuleEntryPoints entryPoints;
};

// The platform's suffix of a module file (".so").
const char* moduleSuffix();

// Whether a command line's module argument names a file rather than a
// vessel class: it holds a '/' or ends in the module suffix.
bool namesModuleFile(std::string_view text);

// The module whose file this thread is opening (its initialisation runs
// then).
struct ModuleOpening {
    const std::string& className;
    const std::string& file;
};
// The module being opened on this thread, or null.
const ModuleOpening* moduleBeingOpened();

// Why a class name may not be used to find a module, or nullopt if it may:
// empty, a path separator, "..", or a NUL byte.
std::optional<std::string> unsafeClassName(std::string_view className);

class ModuleLoader {
public:
    // Searched in order: each of `extraDirectories`, then every directory of
    // the VESSEL_MODULE_PATH environment variable (colon-separated), then the
    // build's module folder.
    explicit ModuleLoader(std::vector<std::filesystem::path> extraDirectories = {});

    const std::vector<std::filesystem::path>& directories() const { return dirs; }
    void prependDirectory(std::filesystem::path dir);

    // The file that would be loaded for the class; throws ModuleError when
    // the name is unsafe or no directory has the module; the message then
    // lists the modules found and the nearest name.
    std::filesystem::path locate(std::string_view className) const;
    // The class names of the modules in the directories, sorted, each once.
    std::vector<std::string> available() const;
    // Loads (once) and returns the module of the class.
    LoadedModule& load(std::string_view className);
    // Loads a module from an explicit file path (for tools given a path); its
    // class name is the file's stem.
    LoadedModule& loadFile(const std::filesystem::path& file);

private:
    std::string unknownModuleMessage(std::string_view className) const;

    std::vector<std::filesystem::path> dirs;
    std::map<std::string, std::unique_ptr<LoadedModule>, std::less<>> loaded;
};

// The shipped module folder, found relative to the host library's own file
// (lib/vessel-host/modules beside lib/vessel-host/libvesselhost.so, in the
// build tree and in an installed one alike). Empty if it cannot be told.
std::filesystem::path shippedModuleDirectory();

}  // namespace vh
