// vessel-host inspect: loads one module, creates one vessel in a fresh host
// and shows its definition, or with --calls the journal of its class caps.
#include <iostream>
#include <optional>

#include "host/cli/commands.h"
#include "host/cli/inspect_json.h"
#include "host/cli/inspect_tables.h"
#include "host/core/host.h"
#include "host/core/printable.h"
#include "host/sim/module_keys.h"
#include "host/sim/output.h"

namespace vh::cli {

namespace {

// CLI11 fills this while it parses and runInspect only reads it. An unset json means that --json
// was not given.
struct InspectOptions {
    std::string module;
    std::vector<std::string> moduleDirs;
    bool calls = false;
    std::optional<std::string> json;  // a file, or "-" for standard output
};

// Returns the process exit code: 0 when the definition was shown or written, 2 when the --json
// target is refused or a ModuleError is caught, 1 for a HostError or an OutputError.
int runInspect(const InspectOptions& options) {
    HostOptions hostOptions;
    for (const std::string& dir : options.moduleDirs) hostOptions.moduleDirectories.emplace_back(dir);
    // Set before the Host is built, because the calls of interest are made while the vessel is
    // created. The JSON document carries the calls too, so --json turns the journal on even
    // without --calls.
    hostOptions.journal = options.calls || options.json.has_value();
    // Built even when --json is absent, so each use below first tests options.json.
    const OutputTarget json{options.json.value_or(""), "--json"};
    const bool isPath = namesModuleFile(options.module);
    if (options.json) {
        // The module's own file is the input: the report must not replace it.
        std::vector<std::filesystem::path> inputs;
        try {
            inputs.push_back(isPath ? std::filesystem::path(options.module)
                                    : ModuleLoader(hostOptions.moduleDirectories).locate(options.module));
        } catch (const ModuleError&) {
            // Not found: loading it below says so.
        }
        // Runs before the module is loaded. All problems are printed, not just the first, and any
        // of them ends the command with 2.
        const std::vector<std::string> problems = checkOutputs(std::span(&json, 1), inputs);
        for (const std::string& problem : problems) std::cerr << "vessel-host inspect: " << printable(problem) << '\n';
        if (!problems.empty()) return 2;
    }
    try {
        Host host(hostOptions);
        LoadedModule& module = isPath ? host.loader().loadFile(options.module) : host.loader().load(options.module);
        const VesselId vessel = host.createVessel(module.className(), module);
        KeyTables keyTables(std::cerr);
        const std::vector<ModuleKey>& keys = keyTables.of(&module);
        // Written before anything is printed, so an OutputError here leaves no half-shown result
        // on standard output.
        if (options.json) writeOutput(json, definitionJson(host, vessel, module.path().string(), keys));
        // Tables or journal lines after the document would make standard output invalid JSON.
        if (options.json && writesToStandardOutput(json)) return 0;
        if (options.calls) {
            for (const std::string& line : host.journal().lines(vessel)) std::cout << printable(line) << '\n';
        } else {
            printDefinition(std::cout, host, vessel, keys);
        }
        return 0;
    } catch (const ModuleError& e) {
        std::cerr << "vessel-host inspect: " << printable(e.what()) << '\n';
        return 2;
    } catch (const HostError& e) {
        std::cerr << "vessel-host inspect: " << printable(e.what()) << '\n';
        return 1;
    } catch (const OutputError& e) {
        std::cerr << "vessel-host inspect: " << printable(e.what()) << '\n';
        return 1;
    }
}

}  // namespace

// The callback runs inside app.parse, long after this function has returned. The shared pointer
// keeps the options alive until then, and exitCode must be a variable of the caller that outlives
// the parse.
void addInspectCommand(CLI::App& app, int& exitCode) {
    auto options = std::make_shared<InspectOptions>();
    CLI::App* inspect = app.add_subcommand("inspect", "Show what a vessel module defines");
    inspect->add_option("module", options->module, "Vessel class name (e.g. Tamsorel) or path to a module file")
        ->required();
    inspect->add_flag("--calls", options->calls,
                      "Print the host calls of the class-caps entry, one per line, instead of tables");
    // A vector option in CLI11 takes several words by default. With extra arguments off,
    // "--modules mods Tamsorel" reads mods as the directory and leaves Tamsorel as the module.
    inspect->add_option("--modules", options->moduleDirs, "Extra directory to search for modules (repeatable)")
        ->type_name("DIR")
        ->allow_extra_args(false)
        ->check(existingFolder());
    inspect->add_option("--json", options->json,
                        "Also write the whole definition, with every host call, as JSON to FILE; - is standard output "
                        "(and then alone)")
        ->type_name("FILE");
    inspect->callback([options, &exitCode] { exitCode = runInspect(*options); });
}

}  // namespace vh::cli
