// vessel-host: loads vessel modules as the simulator does, and inspects,
// runs and validates them without it.
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "host/cli/commands.h"
#include "host/core/host.h"
#include "host/core/names.h"
#include "host/core/printable.h"
#include "host/sim/output.h"
#include "host/version.h"

namespace {

// An option before the subcommand can only be the program's own: says so
// for any other (which would otherwise be reported as a missing command).
bool unknownOption(const CLI::App& app, const std::string& word) {
    if (word == "-" || app.get_option_no_throw(word.substr(0, word.find('='))) != nullptr) return false;
    std::cerr << "vessel-host: unknown option \"" << vh::printable(word)
              << "\"; before a command only -h, --help and --version are known\nRun with --help for more information.\n";
    return true;
}

// When the first word is no subcommand, says so (with the nearest one when
// it is close) and returns true.
bool unknownCommand(CLI::App& app, int argc, char** argv) {
    if (argc < 2) return false;
    if (argv[1][0] == '-') return unknownOption(app, argv[1]);
    const std::string word = argv[1];
    std::vector<std::string> names;
    for (const CLI::App* command : app.get_subcommands([](CLI::App*) { return true; })) {
        if (command->get_name() == word) return false;
        names.push_back(command->get_name());
    }
    std::cerr << "vessel-host: unknown command \"" << vh::printable(word) << "\"";
    if (const std::string* nearest = vh::closeName(word, names))
        std::cerr << "; did you mean \"" << *nearest << "\"?\n";
    else
        std::cerr << "; the commands are " << fmt::format("{}", fmt::join(names, ", ")) << "\n";
    return true;
}

// CLI11 names the option before its check's message ("--dt: must be above
// 0"); a message that reads on from the name loses the colon.
std::string failureMessage(const CLI::App* app, const CLI::Error& e) {
    std::string message = e.what();
    const std::size_t colon = message.find(": must ");
    if (dynamic_cast<const CLI::ValidationError*>(&e) != nullptr && colon != std::string::npos &&
        message.find(' ') > colon)
        message.erase(colon, 1);
    return CLI::FailureMessage::simple(app, CLI::ValidationError(message));
}

int parse(CLI::App& app, int argc, char** argv, int& exitCode) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return 2;
    } catch (const vh::ModuleFault& e) {
        // A module broke a command before it could report on its own.
        std::cout.flush();
        std::cerr << "vessel-host: " << vh::printable(e.what()) << "\n";
        return 1;
    }
    return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
    vh::adoptStandardOutput();
    CLI::App app{"vessel-host: a headless host for vessel modules"};
    app.set_version_flag("--version", std::string("vessel-host ") + vh::kVersion);
    app.require_subcommand(1);
    app.failure_message(failureMessage);
    int exitCode = 0;
    vh::cli::addInspectCommand(app, exitCode);
    vh::cli::addRunCommand(app, exitCode);
    vh::cli::addFlyCommand(app, exitCode);
    vh::cli::addPlotCommand(app, exitCode);
    vh::cli::addValidateCommand(app, exitCode);
    if (unknownCommand(app, argc, argv)) return 2;
    return vh::checkedStandardOutput(parse(app, argc, argv, exitCode));
}
