// vessel-host: loads vessel modules as the simulator does, and inspects,
// runs and validates them without it.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "host/cli/commands.h"
#include "host/core/host.h"
#include "host/sim/output.h"
#include "host/version.h"

namespace {

// Edits (insertions, deletions, changes, swaps of neighbours) from a to b.
std::size_t editDistance(std::string_view a, std::string_view b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// When the first word is no subcommand, says so (with the nearest one when
// it is close) and returns true.
bool unknownCommand(CLI::App& app, int argc, char** argv) {
    if (argc < 2 || argv[1][0] == '-') return false;
    const std::string word = argv[1];
    std::string nearest;
    std::size_t best = SIZE_MAX;
    std::string all;
    for (const CLI::App* command : app.get_subcommands([](CLI::App*) { return true; })) {
        const std::string& name = command->get_name();
        if (name == word) return false;
        all += (all.empty() ? "" : ", ") + name;
        const std::size_t distance = editDistance(word, name);
        if (distance < best) best = distance, nearest = name;
    }
    std::cerr << "vessel-host: unknown command \"" << word << "\"";
    if (best <= std::max<std::size_t>(2, nearest.size() / 3))
        std::cerr << "; did you mean \"" << nearest << "\"?\n";
    else
        std::cerr << "; the commands are " << all << "\n";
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
        std::cerr << "vessel-host: " << e.what() << "\n";
        return 1;
    }
    return exitCode;
}

// What went to std::cout must have reached it: a full disk or a closed
// standard output fails a command that would otherwise succeed.
int checkedStandardOutput(int exitCode) {
    std::cout.flush();
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int error = errno;
    if (exitCode != 0 || (flushed && std::cout && !std::ferror(stdout) && !vh::standardOutputClosed())) return exitCode;
    std::cerr << "vessel-host: cannot write standard output: "
              << (vh::standardOutputClosed() ? "it is closed" : error != 0 ? std::strerror(error) : "write failed")
              << "\n";
    return 1;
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
    return checkedStandardOutput(parse(app, argc, argv, exitCode));
}
