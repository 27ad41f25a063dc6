// The load group: the module file opens with every symbol resolved, exports
// the seven entry points and nothing else, and survives being unloaded and
// loaded again.
#include <dlfcn.h>

#include <algorithm>
#include <cctype>

#include "frame/host/module_abi.h"
#include "host/validate/checks.h"
#include "host/validate/elf_symbols.h"
#include "host/validate/workbench.h"

namespace vh::validate {

namespace {

// Returns a folded copy, so the caller's name keeps its spelling for messages. hintFor uses it to
// match names that differ only in letter case.
std::string lower(std::string_view text) {
    std::string out(text);
    // The lambda takes unsigned char because std::tolower is undefined for negative values other
    // than EOF, which a plain char above 127 can become.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The comparison is exact, case included. A misspelt "ovcinit" is therefore no entry point here:
// onlyEntryPoints lists it as an extra export, while hintFor reports it as a spelling slip.
bool isEntryPoint(std::string_view name) {
    return std::find(std::begin(OVC_ENTRY_POINT_NAMES), std::end(OVC_ENTRY_POINT_NAMES), name) !=
           std::end(OVC_ENTRY_POINT_NAMES);
}

std::string dlopenError() {
    // dlerror clears the pending message as it returns it, so it is called once and the result
    // kept; a second call would give null. Call this straight after the failing dl function,
    // before another one changes the message.
    const char* why = dlerror();
    return why != nullptr ? why : "unknown error";
}

// "undefined symbol: _ZNK6VESSEL3FooEv" gains the readable name.
std::string explainLoadError(const std::string& message) {
    static constexpr std::string_view marker = "undefined symbol: ";
    const std::size_t at = message.find(marker);
    if (at == std::string::npos) return message;
    std::string symbol = message.substr(at + marker.size());
    // The loader may add more text after the symbol, so the name ends at the first space, comma,
    // tab or parenthesis: "_ZN1A1fEv, version V" is cut to "_ZN1A1fEv". Without the cut demangle
    // would be given text that is no symbol.
    const std::size_t end = symbol.find_first_of(" ,\t(");
    if (end != std::string::npos) symbol.resize(end);
    const std::string readable = demangle(symbol);
    // Equal text means demangling gained nothing, as with a plain C name, so the message stays as
    // it was.
    if (readable == symbol) return message;
    return message + " (" + readable + ")";
}

// Where a missing entry point went: the same name with other letter case, or
// the name with C++ linkage.
std::string hintFor(std::string_view entry, const std::vector<std::string>& exported) {
    for (const std::string& name : exported) {
        if (name != entry && lower(name) == lower(entry)) return " (exported as " + name + ": spelling?)";
        const std::string readable = demangle(name);
        // The added "(" ends the name: "ovcInit(int)" matches for ovcInit, "ovcInitMore(int)" does
        // not. Requiring readable to differ from name limits this hint to mangled exports.
        if (readable != name && readable.find(std::string(entry) + "(") != std::string::npos)
            return " (exported with C++ linkage as " + name + ": declare it extern \"C\")";
    }
    return "";
}

// --- load.resolve-now -------------------------------------------------------------

Verdict resolveNow(const CheckContext& context) {
    const std::string file = context.module.file.string();
    // Discards an error left by earlier dl calls, so the text read below belongs to this dlopen.
    dlerror();
    void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        // The reason is fetched before the lazy attempt, since that second dlopen would replace or
        // clear the pending message.
        const std::string why = explainLoadError(dlopenError());
        // A second try that only enriches the report. Lazy binding defers function lookups, so an
        // unresolved function lets this open succeed, while an unresolved data reference or a
        // missing dependency fails both times. The verdict is a failure either way.
        void* lazy = dlopen(file.c_str(), RTLD_LAZY | RTLD_LOCAL);
        const std::string lazyNote =
            lazy != nullptr ? "; it does load with lazy binding, so the call would fail only when first made" : "";
        if (lazy != nullptr) dlclose(lazy);
        return fail("dlopen with every symbol resolved at once failed: " + why + lazyNote);
    }
    dlclose(library);
    return pass("opened with RTLD_NOW: every symbol resolved");
}

// --- load.entry-points ---------------------------------------------------------------

// The seven names must be functions the file itself defines and exports.
std::vector<std::string> entryPointFaults(const std::vector<DynamicSymbol>& symbols,
                                          const std::vector<std::string>& exported) {
    std::vector<std::string> faults;
    for (const char* entry : OVC_ENTRY_POINT_NAMES) {
        // A name alone is not enough: a file that merely imports ovcInit also has it in its
        // dynamic symbols, so the entry must be defined and visible too. Each entry point adds at
        // most one fault, either missing or not a function.
        const auto found = std::find_if(symbols.begin(), symbols.end(), [&](const DynamicSymbol& s) {
            return s.name == entry && s.defined && s.visible;
        });
        if (found == symbols.end()) faults.push_back(std::string("missing ") + entry + hintFor(entry, exported));
        else if (!found->function) faults.push_back(std::string(entry) + " is exported but is not a function");
    }
    return faults;
}

// Each name that dlsym resolves must resolve inside the module file itself.
std::vector<std::string> bindingFaults(const CheckContext& context) {
    std::vector<std::string> faults;
    void* library = dlopen(context.module.file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return faults;  // load.resolve-now reports this
    // The first entry point stands for the module: its load base is what the others are compared
    // with. If it cannot be found, known stays false and no fault is reported, which is why
    // entryPoints runs this only after the symbol table has passed.
    void* anchor = dlsym(library, OVC_ENTRY_POINT_NAMES[0]);
    Dl_info own{};
    const bool known = anchor != nullptr && dladdr(anchor, &own) != 0;
    for (const char* entry : OVC_ENTRY_POINT_NAMES) {
        // dlsym on a handle also searches the library's dependencies, so a non-null result does
        // not prove that the module supplied the function. dladdr names the object holding the
        // address, and two addresses in one loaded object share the same dli_fbase.
        void* symbol = dlsym(library, entry);
        Dl_info info{};
        if (symbol != nullptr && known && dladdr(symbol, &info) != 0 && info.dli_fbase != own.dli_fbase)
            faults.push_back(std::string(entry) + " resolves in " + (info.dli_fname ? info.dli_fname : "another file") +
                             ", not in the module");
    }
    dlclose(library);
    return faults;
}

// Eight items with shown = 5 give five items and then "; and 3 more". The default of 7 leaves
// entry point faults uncut, as there is at most one for each of the seven names.
std::string joined(const std::vector<std::string>& items, std::size_t shown = 7) {
    std::string out;
    for (std::size_t i = 0; i < items.size() && i < shown; ++i) out += (i > 0 ? "; " : "") + items[i];
    if (items.size() > shown) out += "; and " + std::to_string(items.size() - shown) + " more";
    return out;
}

Verdict entryPoints(const CheckContext& context) {
    std::vector<DynamicSymbol> symbols;
    try {
        symbols = readDynamicSymbols(context.module.file);
    } catch (const ElfError& e) {
        return fail(e.what());
    }
    const std::vector<std::string> exported = exportedNames(symbols);
    std::vector<std::string> faults = entryPointFaults(symbols, exported);
    // Bindings are examined only once the file's own table is in order; otherwise a missing export
    // would be reported a second time in a less direct form.
    if (faults.empty()) faults = bindingFaults(context);
    if (!faults.empty())
        return fail(joined(faults) + "; expected all seven of ovcInit, ovcExit, ovcSetClassCaps, ovcLoadStateEx, "
                                     "ovcSaveState, ovcTimestep, ovcConsumeBufferedKey with C linkage");
    return pass("all seven entry points exported as C functions");
}

// --- load.exports-only-entry-points -------------------------------------------------------

Verdict onlyEntryPoints(const CheckContext& context) {
    std::vector<DynamicSymbol> symbols;
    try {
        symbols = readDynamicSymbols(context.module.file);
    } catch (const ElfError& e) {
        return fail(e.what());
    }
    // Raw names are compared and demangled only for display. An ovcInit with C++ linkage therefore
    // counts as extra, because its exported name is the mangled one.
    std::vector<std::string> extra;
    for (const std::string& name : exportedNames(symbols))
        if (!isEntryPoint(name)) extra.push_back(demangle(name));
    if (extra.empty()) return pass("exports the seven entry points and nothing else");
    return warn(std::to_string(extra.size()) + " more exported symbol" + (extra.size() == 1 ? "" : "s") + ": " +
                joined(extra, 5) +
                "; expected only the seven entry points (hide the rest: -fvisibility=hidden or a version script)");
}

// --- load.reload ------------------------------------------------------------------------------

// Creates a vessel, flies it a little, saves it; the calls it made.
std::vector<std::string> shortFlight(const CheckContext& context) {
    auto host = newHost(true);
    const VesselId vessel = createVessel(*host, context.module, "vessel");
    std::array<DWORD, 4> none{};
    for (int frame = 1; frame <= 50; ++frame) {
        runFrame(*host, std::span(&vessel, 1), 0.05 * frame, 0.05);
        // Frames 10, 20, 30, 40 and 50 press key codes 2 to 6, so the script is identical on each
        // call and two flights can be compared line by line.
        if (frame % 10 == 0) host->keyPress(vessel, static_cast<DWORD>(frame / 10 + 1), heldKeys(0, none));
    }
    host->saveState(vessel);
    // Taken after saveState, so the save's calls are included, and before destroyVessel, so calls
    // made during destruction are not compared.
    std::vector<std::string> calls = host->journal().lines(vessel);
    host->destroyVessel(vessel);
    return calls;
}

bool staysLoaded(const CheckContext& context) {
    void* library = dlopen(context.module.file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return false;
    dlclose(library);
    // RTLD_NOLOAD yields a handle only if the library is already in memory, so non-null after the
    // dlclose above means it never left. The test holds only while nothing else in the process has
    // the module open; reload calls it after both hosts are gone.
    void* still = dlopen(context.module.file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (still == nullptr) return false;
    // A successful RTLD_NOLOAD open also adds a reference, which has to be given back.
    dlclose(still);
    return true;
}

// With glibc, an object that has supplied a unique symbol (STB_GNU_UNIQUE) is kept in memory after
// dlclose. These names are the likely cause to show beside the warning; if the file cannot be
// read, the warning simply goes without them.
std::string uniqueSymbols(const CheckContext& context) {
    try {
        std::vector<std::string> names;
        for (const DynamicSymbol& symbol : readDynamicSymbols(context.module.file))
            if (symbol.defined && symbol.unique) names.push_back(demangle(symbol.name));
        return names.empty() ? "" : " (unique symbols keep it: " + joined(names, 3) + ")";
    } catch (const ElfError&) {
        return "";
    }
}

Verdict reload(const CheckContext& context) {
    const std::vector<std::string> first = shortFlight(context);   // the host unloads the module with it
    const std::vector<std::string> second = shortFlight(context);  // loaded afresh
    // Behaviour is judged first because a difference is a failure, whereas staying in memory is
    // only a warning.
    if (first != second)
        return fail("a vessel behaves differently after the module was unloaded and loaded again: " +
                    firstDifference(first, second, "first load", "second load"));
    if (staysLoaded(context))
        return warn("the module stays in memory after dlclose" + uniqueSymbols(context) +
                    "; expected it to unload (a module keeps no state of its own)");
    return pass("loaded, unloaded and loaded again: " + std::to_string(first.size()) +
                " host calls the same both times; dlclose unloads it");
}

}  // namespace

// bindingFaults returns nothing when the file will not open and leaves that to load.resolve-now,
// so that check must stay registered beside load.entry-points.
void addLoadChecks(std::vector<Check>& checks) {
    checks.push_back({"load", "load.resolve-now", "the file opens with every symbol resolved at once (RTLD_NOW)",
                      resolveNow, false});
    checks.push_back({"load", "load.entry-points", "the seven entry points are exported as C functions of the module",
                      entryPoints, false});
    checks.push_back({"load", "load.exports-only-entry-points",
                      "nothing else of the module's own is exported (warning)", onlyEntryPoints, false});
    checks.push_back({"load", "load.reload", "load, unload and load again: the same behaviour; dlclose unloads it",
                      reload, true});
}

}  // namespace vh::validate
