// vessel-host plot: draws the jettison picture of a run's trace with gnuplot.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/cli/commands.h"
#include "host/sim/atomic_file.h"
#include "host/sim/jettison_plot.h"

extern char** environ;

namespace vh::cli {

namespace {

namespace fs = std::filesystem;

struct PlotOptions {
    std::string trace;
    std::string output;
    std::uint32_t tank = 0;
    std::uint32_t thruster = 2;
};

// The gnuplot executable on PATH, if any.
std::optional<fs::path> findGnuplot() {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const fs::path candidate = fs::path(end > start ? dirs.substr(start, end - start) : ".") / "gnuplot";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

// A file that is removed when this goes out of scope.
class TemporaryFile {
public:
    explicit TemporaryFile(const fs::path& pattern) {
        std::string name = pattern.string();
        const int fd = ::mkstemp(name.data());
        if (fd < 0) return;
        ::close(fd);
        file = name;
    }
    ~TemporaryFile() {
        if (!file.empty()) ::unlink(file.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    bool ok() const { return !file.empty(); }
    const fs::path& path() const { return file; }
    void keep() { file.clear(); }

private:
    fs::path file;
};

fs::path temporaryDirectory() {
    const char* dir = std::getenv("TMPDIR");
    return dir != nullptr && *dir != '\0' ? fs::path(dir) : fs::path("/tmp");
}

// Runs gnuplot on the script (no shell involved); its exit status.
int runGnuplot(const fs::path& gnuplot, const fs::path& script) {
    std::string program = gnuplot.string();
    std::string argument = script.string();
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int plot(const PlotOptions& options) {
    const TraceRead trace = readTrace(options.trace);
    if (!trace.diagnostics.empty()) {
        for (const Diagnostic& d : trace.diagnostics) std::cerr << d.text() << "\n";
        return 2;
    }
    if (!plottableText(options.output)) {
        std::cerr << "vessel-host plot: the output name contains control characters\n";
        return 2;
    }
    const auto series = jettisonSeries(trace.rows, options.tank, options.thruster);
    if (series.empty()) {
        std::cerr << options.trace << ": no vessel is released in this trace; nothing to plot\n";
        return 1;
    }
    for (const JettisonSeries& s : series)
        if (!plottableText(s.vessel) || !plottableText(s.releasedFrom)) {
            std::cerr << options.trace << ": a vessel name contains control characters\n";
            return 2;
        }
    const auto gnuplot = findGnuplot();
    if (!gnuplot) {
        std::cerr << "vessel-host plot: gnuplot was not found on PATH; install it (Debian: apt install gnuplot-nox)\n";
        return 1;
    }
    const fs::path target(options.output);
    const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    TemporaryFile picture(dir / ("." + target.filename().string() + ".tmp-XXXXXX"));
    TemporaryFile script(temporaryDirectory() / "vessel-host-plot-XXXXXX");
    if (!picture.ok() || !script.ok()) {
        std::cerr << "vessel-host plot: cannot create a temporary file: " << std::strerror(errno) << "\n";
        return 1;
    }
    try {
        writeFileAtomically(script.path(), jettisonPlotScript(series, picture.path().string()));
    } catch (const SaveError& e) {
        std::cerr << "vessel-host plot: " << e.what() << "\n";
        return 1;
    }
    const int status = runGnuplot(*gnuplot, script.path());
    if (status != 0) {
        std::cerr << "vessel-host plot: gnuplot failed (status " << status << ")\n";
        return 1;
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(picture.path().c_str(), 0666 & ~mask);
    if (::rename(picture.path().c_str(), target.c_str()) != 0) {
        std::cerr << options.output << ": cannot write: " << std::strerror(errno) << "\n";
        return 1;
    }
    picture.keep();
    std::cout << "wrote " << options.output << " (" << series.size() << " released vessels)\n";
    return 0;
}

}  // namespace

void addPlotCommand(CLI::App& app, int& exitCode) {
    auto options = std::make_shared<PlotOptions>();
    CLI::App* cmd = app.add_subcommand("plot", "Draw the jettison picture of a trace (needs gnuplot)");
    cmd->add_option("trace", options->trace, "Trace written by `run --trace`")->required();
    cmd->add_option("-o,--output", options->output, "PNG file to write")->required()->type_name("FILE.png");
    cmd->add_option("--tank", options->tank, "Index of the countdown tank (default 0)");
    cmd->add_option("--thruster", options->thruster, "Index of the flare thruster (default 2)");
    cmd->callback([options, &exitCode] { exitCode = plot(*options); });
}

}  // namespace vh::cli
