// The vessel-host subcommands. Each adds itself to the application and, when
// chosen, stores its exit status in `exitCode`: 0 success, 1 a failed run,
// 2 bad input or usage.
#pragma once

#include <CLI/CLI.hpp>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "host/sim/text.h"

namespace vh::cli {

void addInspectCommand(CLI::App& app, int& exitCode);
void addRunCommand(CLI::App& app, int& exitCode);
void addFlyCommand(CLI::App& app, int& exitCode);
void addPlotCommand(CLI::App& app, int& exitCode);
void addValidateCommand(CLI::App& app, int& exitCode);

// The files a run reads: the scenario (none for the built-in demo) and the
// module file of each class it names, found as the host will find them but
// not loaded. No output may replace any of them. A class not found is left
// for the load to report.
std::vector<std::filesystem::path> scenarioInputs(const std::string& scenario,
                                                  const std::vector<std::string>& moduleDirs);

// --- option checks shared by the commands ---------------------------------
//
// Each message reads as a person writes it; the application's failure
// message puts the option's name in front: "--dt must be above 0".

// A finite number strictly above `bound` (and at most `most`, when given).
inline CLI::Validator numberAbove(double bound, double most = INFINITY) {
    return CLI::Validator(
        [bound, most](std::string& input) -> std::string {
            const auto value = text::parseNumber(input);
            if (!value) return "must be a finite number, not " + input;
            if (!(*value > bound) || *value > most)
                return "must be above " + text::shortest(bound) +
                       (std::isfinite(most) ? " and at most " + text::shortest(most) : std::string()) + ", not " +
                       input;
            return {};
        },
        "NUMBER");
}

// A finite number (any sign).
inline CLI::Validator finiteNumber() {
    return CLI::Validator(
        [](std::string& input) -> std::string {
            return text::parseNumber(input) ? std::string() : "must be a finite number, not " + input;
        },
        "NUMBER");
}

// A whole number of at least `least` and at most `most`. A number too large
// for its option is refused, not cut down to the largest one it can hold.
inline CLI::Validator countAtLeast(std::uint64_t least, std::uint64_t most = UINT64_MAX) {
    return CLI::Validator(
        [least, most](std::string& input) -> std::string {
            std::uint64_t value = 0;
            const char* end = input.data() + input.size();
            const auto [stop, ec] = std::from_chars(input.data(), end, value);
            const bool whole = !input.empty() && stop == end && ec != std::errc::invalid_argument;
            if (whole && ec == std::errc() && value >= least && value <= most) return {};
            std::string range = "of at least " + std::to_string(least);
            if (whole && (ec == std::errc::result_out_of_range || value > most))
                range += " and at most " + std::to_string(most);
            return "must be a whole number " + range + ", not " + input;
        },
        "N");
}

// A folder that exists.
inline CLI::Validator existingFolder() {
    return CLI::Validator(
        [](std::string& input) -> std::string {
            std::error_code ec;
            if (std::filesystem::is_directory(input, ec)) return {};
            return std::filesystem::exists(input, ec) ? "must name a folder; " + input + " is not one"
                                                      : "must name an existing folder; " + input + " does not exist";
        },
        "DIR");
}

}  // namespace vh::cli
