// The vessel-host subcommands. Each adds itself to the application and, when
// chosen, stores its exit status in `exitCode`: 0 success, 1 a failed run,
// 2 bad input or usage.
#pragma once

#include <CLI/CLI.hpp>

namespace vh::cli {

void addInspectCommand(CLI::App& app, int& exitCode);
void addRunCommand(CLI::App& app, int& exitCode);
void addPlotCommand(CLI::App& app, int& exitCode);
void addValidateCommand(CLI::App& app, int& exitCode);

}  // namespace vh::cli
