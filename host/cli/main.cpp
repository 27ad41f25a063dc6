// vessel-host: loads vessel modules as the simulator does, and inspects,
// runs and validates them without it.
#include <iostream>

#include "host/cli/commands.h"
#include "host/version.h"

int main(int argc, char** argv) {
    CLI::App app{"vessel-host: a headless host for vessel modules"};
    app.set_version_flag("--version", std::string("vessel-host ") + vh::kVersion);
    app.require_subcommand(1);
    int exitCode = 0;
    vh::cli::addInspectCommand(app, exitCode);
    vh::cli::addRunCommand(app, exitCode);
    vh::cli::addPlotCommand(app, exitCode);
    vh::cli::addValidateCommand(app, exitCode);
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
    }
    return exitCode;
}
