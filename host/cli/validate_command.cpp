// vessel-host validate MODULE...: the conformance checks.
#include <iostream>
#include <memory>

#include "host/cli/commands.h"
#include "host/validate/validate.h"

namespace vh::cli {

namespace {

// Holds what the parser writes until the callback uses it. The seed and the two report files stand
// apart from `options` so that they are carried over only when given; quiet and verbose become one
// verbosity there.
struct ValidateArguments {
    validate::Options options;
    std::uint64_t seed = 0;
    std::string json;
    std::string junit;
    bool quiet = false;
    bool verbose = false;
    // A child run of one check, started by the tool itself.
    validate::ChildRequest child;
};

}  // namespace

// Only registers the subcommand; the checks run later, from the callback, once the parser has
// matched it. exitCode is captured by reference, so it must outlive the parsing.
void addValidateCommand(CLI::App& app, int& exitCode) {
    // The parser fills these fields after this function has returned; the callback's copy of the
    // pointer keeps them alive until then.
    auto args = std::make_shared<ValidateArguments>();
    validate::Options& o = args->options;
    CLI::App* command = app.add_subcommand(
        "validate", "Put vessel modules through the conformance checks; each check runs in a child process");
    command->add_option("modules", o.modules, "Vessel class names or module file paths");
    CLI::Option* json = command->add_option("--json", args->json, "Also write the report (with --list: the checks) as JSON to FILE; - is standard output")
                            ->type_name("FILE");
    CLI::Option* junit =
        command->add_option("--junit", args->junit, "Also write the report as JUnit XML to FILE; - is standard output")
            ->type_name("FILE");
    CLI::Option* quiet = command->add_flag("--quiet,-q", args->quiet, "Print only what did not pass, and the summary");
    // Giving both is a parse error, so the order in which the callback tests them does not matter.
    command->add_flag("--verbose,-v", args->verbose, "Also print what each check tries, and each module's file")
        ->excludes(quiet);
    command->add_flag("--list", o.list, "List the checks with their groups, and run none");
    // One value per occurrence: otherwise the option would go on taking arguments, and in
    // `--include mass Foo` the module Foo would become a second pattern.
    command->add_option("--include", o.include, "Run only checks whose name matches REGEX (repeatable)")
        ->type_name("REGEX")
        ->allow_extra_args(false);
    command->add_option("--exclude", o.exclude, "Skip checks whose name matches REGEX (repeatable)")
        ->type_name("REGEX")
        ->allow_extra_args(false);
    CLI::Option* seed = command->add_option("--seed", args->seed, "Seed of the random inputs (printed either way)")
                              ->check(countAtLeast(0));
    command->add_flag("--strict", o.strict, "Turn warnings into failures");
    command->add_option("--modules", o.moduleDirectories, "Also look for modules in DIR (repeatable)")
        ->type_name("DIR")
        ->allow_extra_args(false);
    command->add_flag("--in-process", o.inProcess, "Run every check in this process, one after another (for a debugger)");
    command->add_option("--timeout", o.timeoutSeconds, "Time limit of one check in seconds (default 30)")
        ->type_name("SECONDS");
    command->add_option("--memory-limit", o.memoryLimitMiB,
                        "Address space of one check process in MiB (default 2048; 0: no limit)")
        ->type_name("MIB");
    command->add_option("--jobs", o.parallel, "Checks run at once (default: one per processor)")
        ->type_name("N")
        ->check(countAtLeast(0, UINT32_MAX));

    // The tool re-runs itself with these for one check and one module.
    command->add_option("--internal-check", args->child.check)->group("");
    // An empty group name keeps an option out of the help text.
    command->add_option("--internal-module", args->child.module)->group("");
    command->add_option("--internal-result-fd", args->child.resultFd)->group("");

    command->callback([args, seed, json, junit, &exitCode] {
        // count() tells an explicit `--seed 0` from no seed at all, which the value cannot, as it
        // starts at 0.
        if (seed->count() > 0) args->options.seed = args->seed;
        if (json->count() > 0) args->options.jsonFile = args->json;
        if (junit->count() > 0) args->options.junitFile = args->junit;
        if (args->quiet) args->options.verbosity = validate::Verbosity::quiet;
        if (args->verbose) args->options.verbosity = validate::Verbosity::verbose;
        // A check name makes this process a child run: it does that one check and returns before
        // the full validation. The positional modules serve as its module files, and the seed goes
        // over as it stands, 0 if none was given.
        if (!args->child.check.empty()) {
            args->child.seed = args->seed;
            args->child.moduleFiles = args->options.modules;
            exitCode = validate::validateOne(args->child, std::cerr);
            return;
        }
        exitCode = validate::validate(args->options, std::cout, std::cerr);
    });
}

}  // namespace vh::cli
