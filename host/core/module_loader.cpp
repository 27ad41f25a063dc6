/*
 * Turns a class name or a file path into an opened shared library with its entry points bound. A
 * class name is checked, then tried in each directory in order until a regular file matches; an
 * explicit path skips that search. Both ways construct a LoadedModule, which the loader keeps in
 * one map by class name, so a later request for the class gets the same object. While dlopen runs,
 * a thread-local pointer and the call watch name the module, since its initialisers run before
 * there is any object to ask.
 */
#include "host/core/module_loader.h"
#include "host/core/module_faults.h"
#include "host/core/names.h"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <sstream>

namespace vh {

namespace fs = std::filesystem;

const char* moduleSuffix() { return ".so"; }

bool namesModuleFile(std::string_view text) {
    return text.find('/') != std::string_view::npos || text.ends_with(moduleSuffix());
}

namespace {
// An object of the host library itself, to ask the dynamic linker where that library lies.
const char libraryAnchor = 0;
}  // namespace

fs::path shippedModuleDirectory() {
    Dl_info info{};
    if (dladdr(&libraryAnchor, &info) == 0 || info.dli_fname == nullptr) return {};
    std::error_code ec;
    // Resolves symbolic links, so a library reached through a link still leads to the folder
    // beside the real file.
    const fs::path library = fs::weakly_canonical(fs::path(info.dli_fname), ec);
    return library.parent_path() / VESSEL_MODULE_DIR_FROM_LIB;
}

std::optional<std::string> unsafeClassName(std::string_view className) {
    if (className.empty()) return "the class name is empty";
    // A C string ends at its first NUL, so the file opened would not be the one the full name
    // spells.
    if (className.find('\0') != std::string_view::npos) return "the class name contains a NUL byte";
    if (className.find('/') != std::string_view::npos || className.find('\\') != std::string_view::npos)
        return "the class name contains a path separator";
    if (className.find("..") != std::string_view::npos) return "the class name contains \"..\"";
    return std::nullopt;
}

namespace {

// The initial-exec model reads the variable at a fixed offset from the thread pointer, without a
// call into the dynamic linker that may allocate.
[[gnu::tls_model("initial-exec")]] thread_local const ModuleOpening* opening = nullptr;

// Publishes its own member's address, hence no copies. Scopes nest: if a module's initialiser
// opens another module on the same thread, the outer one is named again when the inner scope ends.
// The names are references, so both strings must outlive the scope.
struct OpeningScope {
    OpeningScope(const std::string& className, const std::string& file)
        : names{className, file}, previous(opening) {
        opening = &names;
    }
    ~OpeningScope() { opening = previous; }
    OpeningScope(const OpeningScope&) = delete;
    OpeningScope& operator=(const OpeningScope&) = delete;
    const ModuleOpening names;
    const ModuleOpening* previous;
};

}  // namespace

const ModuleOpening* moduleBeingOpened() { return opening; }

namespace {

// Leaves the slot null and notes the name when the symbol is absent, so that the caller can report
// all the absent ones in one message. dlsym matches by name alone; the signature is taken from the
// slot's type.
template <class Fn>
void bind(void* library, const char* name, Fn& slot, std::vector<std::string>& missing) {
    void* symbol = dlsym(library, name);
    if (symbol == nullptr) {
        missing.emplace_back(name);
        return;
    }
    slot = reinterpret_cast<Fn>(symbol);
}

std::vector<fs::path> environmentDirectories() {
    std::vector<fs::path> out;
    const char* value = std::getenv("VESSEL_MODULE_PATH");
    if (value == nullptr) return out;
    std::string_view rest(value);
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string_view part = rest.substr(0, colon);
        // An empty part is dropped, since an empty path joined with a file name would mean the
        // current directory: "a::b" gives a and b.
        if (!part.empty()) out.emplace_back(std::string(part));
        // Without this stop, npos + 1 wraps to 0, nothing is removed and the loop never ends.
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return out;
}

}  // namespace

LoadedModule::LoadedModule(fs::path moduleFile, std::string className)
    : file(std::move(moduleFile)), name(std::move(className)) {
    // Clears any older error, so that the text read after a failed dlopen belongs to this call.
    dlerror();
    {
        // A module whose initialisation throws ends the process inside
        // dlopen; the host's terminate handler then names it.
        const std::string fileName = file.string();
        const OpeningScope beingOpened(name, fileName);
        watchLoading(name, fileName);
        // RTLD_NOW makes an unresolved symbol fail here rather than in the middle of a later call.
        // RTLD_LOCAL keeps the module's symbols from resolving those of libraries loaded later, as
        // every module exports the same entry point names.
        library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        watchLoadingEnd();
    }
    if (library == nullptr) {
        const char* why = dlerror();
        throw ModuleError(file.string() + ": cannot load module: " + (why != nullptr ? why : "unknown error"));
    }
    std::vector<std::string> missing;
    bind(library, "ovcInit", entryPoints.init, missing);
    bind(library, "ovcExit", entryPoints.exit, missing);
    bind(library, "ovcSetClassCaps", entryPoints.setClassCaps, missing);
    bind(library, "ovcLoadStateEx", entryPoints.loadState, missing);
    bind(library, "ovcSaveState", entryPoints.saveState, missing);
    bind(library, "ovcTimestep", entryPoints.timestep, missing);
    bind(library, "ovcConsumeBufferedKey", entryPoints.consumeKey, missing);
    // The destructor does not run for an object whose constructor throws, so the library is closed
    // here.
    if (!missing.empty()) {
        dlclose(library);
        library = nullptr;
        std::ostringstream message;
        message << file.string() << ": not a vessel module: missing entry point"
                << (missing.size() > 1 ? "s " : " ");
        for (std::size_t i = 0; i < missing.size(); ++i) message << (i > 0 ? ", " : "") << missing[i];
        throw ModuleError(message.str());
    }
}

// The bound entry points lead into the library, so none may be called once this object is gone.
LoadedModule::~LoadedModule() {
    if (library != nullptr) dlclose(library);
}

ModuleLoader::ModuleLoader(std::vector<fs::path> extraDirectories) : dirs(std::move(extraDirectories)) {
    for (fs::path& dir : environmentDirectories()) dirs.push_back(std::move(dir));
    if (fs::path shipped = shippedModuleDirectory(); !shipped.empty()) dirs.push_back(std::move(shipped));
}

// Affects later searches only: a class already loaded is answered from the map, whatever the new
// directory holds.
void ModuleLoader::prependDirectory(fs::path dir) { dirs.insert(dirs.begin(), std::move(dir)); }

fs::path ModuleLoader::locate(std::string_view className) const {
    if (auto why = unsafeClassName(className)) throw ModuleError("refused class name: " + *why);
    const std::string fileName = std::string(className) + moduleSuffix();
    for (const fs::path& dir : dirs) {
        std::error_code ec;
        const fs::path candidate = dir / fileName;
        // With the error code, a directory that is absent or unreadable counts as not having the
        // file, and the search goes on.
        if (fs::is_regular_file(candidate, ec)) return candidate;
    }
    throw ModuleError(unknownModuleMessage(className));
}

std::vector<std::string> ModuleLoader::available() const {
    std::set<std::string> names;
    for (const fs::path& dir : dirs) {
        std::error_code ec;
        // An error ends the walk of this directory only; names already gathered stay.
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            const fs::path& file = it->path();
            std::error_code regular;
            // Names that locate would refuse are left out, so a suggestion can be used as it
            // stands.
            if (file.extension() == moduleSuffix() && !unsafeClassName(file.stem().string()) &&
                fs::is_regular_file(file, regular))
                names.insert(file.stem().string());
        }
    }
    return {names.begin(), names.end()};
}

// "no module for class "Tamsorl" (looked for Tamsorl.so in DIRS); did you
// mean "Tamsorel"? found: ...": the nearest name when it is close, and what
// there is.
std::string ModuleLoader::unknownModuleMessage(std::string_view className) const {
    constexpr std::size_t kListed = 20;
    std::string searched;
    for (const fs::path& dir : dirs) searched += (searched.empty() ? "" : ", ") + dir.string();
    std::string message = "no module for class \"" + std::string(className) + "\" (looked for " +
                          std::string(className) + moduleSuffix() + " in " + searched + ")";
    const std::vector<std::string> found = available();
    if (found.empty()) return message + "; found no module there";
    // Points into `found`, which must live until the message is built.
    const std::string* nearest = closeName(className, found);
    message += nearest != nullptr ? "; did you mean \"" + *nearest + "\"? found: " : std::string("; found: ");
    for (std::size_t i = 0; i < found.size() && i < kListed; ++i) message += (i > 0 ? ", " : "") + found[i];
    // With 23 modules found, 20 are listed and "and 3 more" follows.
    if (found.size() > kListed) message += " and " + std::to_string(found.size() - kListed) + " more";
    return message;
}

LoadedModule& ModuleLoader::load(std::string_view className) {
    if (auto found = loaded.find(className); found != loaded.end()) return *found->second;
    const fs::path file = locate(className);
    // If opening throws, nothing has entered the map, and a later call tries again.
    auto module = std::make_unique<LoadedModule>(file, std::string(className));
    LoadedModule& result = *module;
    loaded.emplace(std::string(className), std::move(module));
    return result;
}

LoadedModule& ModuleLoader::loadFile(const fs::path& file) {
    const std::string className = file.stem().string();
    if (auto found = loaded.find(className); found != loaded.end()) {
        std::error_code ec;
        // Compares the files themselves, not the spelling of their paths, so a relative and an
        // absolute path to one file agree. If the comparison fails, the request is refused like a
        // different file.
        if (fs::equivalent(found->second->path(), file, ec)) return *found->second;
        throw ModuleError(file.string() + ": another module of class \"" + className + "\" is already loaded");
    }
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) throw ModuleError(file.string() + ": no such module file");
    // An absolute path holds a slash, so dlopen opens this very file; a bare "X.so" would be
    // looked up in the linker's own search path.
    auto module = std::make_unique<LoadedModule>(fs::absolute(file), className);
    LoadedModule& result = *module;
    loaded.emplace(className, std::move(module));
    return result;
}

}  // namespace vh
