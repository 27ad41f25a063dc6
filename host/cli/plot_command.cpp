// vessel-host plot: draws the jettison picture of a run's trace with gnuplot.
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/cli/commands.h"
#include "host/core/printable.h"
#include "host/sim/jettison_plot.h"
#include "host/sim/output.h"
#include "host/sim/relative_plot.h"

// Turns a recorded trace into a PNG by writing a gnuplot script, running gnuplot as a child
// process and copying out what it drew. A trace is read and checked first, then becomes a script
// of either relative paths or jettison series, and only after that is gnuplot looked for. Script
// and picture travel through two in-memory files that the child sees as fixed descriptors. The
// output is written last, after gnuplot has exited with 0 and left a picture that is not empty.
// Exit status 2 means the output, the trace or a name in it was refused; 1 means there was nothing
// to plot or a later step failed.
extern char** environ;

namespace vh::cli {

namespace {

namespace fs = std::filesystem;

// tank and thruster only choose what the jettison picture shows; a trace with relative positions
// is drawn without them.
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
    // The bound is <= so that an empty last entry still gets its turn. An empty entry stands for
    // the current folder, as in a shell: "/a::/b" tries /a/gnuplot (0 to 2), ./gnuplot (start and
    // end both 3), then /b/gnuplot (4 to 6), and start = 7 ends the loop.
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const fs::path candidate = fs::path(end > start ? dirs.substr(start, end - start) : ".") / "gnuplot";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

// An anonymous file in memory: gnuplot reads its script from one and draws
// into another, so no file is left anywhere whatever happens to the run.
class MemoryFile {
public:
    explicit MemoryFile(const char* name) {
        // Close-on-exec keeps these descriptors out of gnuplot; the copies dup2 makes in the child
        // do not carry the flag, so those are what it inherits.
        const int made = ::memfd_create(name, MFD_CLOEXEC);
        if (made < 0) return;
        // Above the numbers the child gets them as, so that moving one there
        // cannot close the other.
        fd = ::fcntl(made, F_DUPFD_CLOEXEC, 10);
        ::close(made);
    }
    ~MemoryFile() {
        if (fd >= 0) ::close(fd);
    }
    // The object owns its descriptor, and a copy would close it a second time.
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    bool ok() const { return fd >= 0; }
    int descriptor() const { return fd; }
    // One write may take only part of the content, so the rest is offered again until nothing is
    // left. This moves the descriptor's offset to the end; gnuplot still reads from the top
    // because opening /dev/fd/3 on Linux opens the file anew at offset 0.
    bool write(std::string_view content) const {
        while (!content.empty()) {
            const ssize_t n = ::write(fd, content.data(), content.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            content.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    std::string read() const {
        std::string content;
        char buffer[65536];
        // pread takes its position from `at`, so the result does not depend on where the
        // descriptor's own offset stands.
        for (off_t at = 0;;) {
            const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return content;
            content.append(buffer, static_cast<std::size_t>(n));
            at += n;
        }
    }

private:
    int fd = -1;
};

// gnuplot sees the script as descriptor 3 and the picture as descriptor 4.
constexpr int kScriptFd = 3;
constexpr int kPictureFd = 4;
// Must name the same number as kPictureFd: the script draws to this path, and the spawn puts the
// picture there.
constexpr const char* kPicturePath = "/dev/fd/4";

// Runs gnuplot on the script (no shell involved); its exit status. Its own
// standard output goes to stderr: the picture may be going to stdout.
int runGnuplot(const fs::path& gnuplot, const MemoryFile& script, const MemoryFile& picture) {
    std::string program = gnuplot.string();
    std::string argument = "/dev/fd/" + std::to_string(kScriptFd);
    // argv takes non-const pointers, hence data() on two local strings, which have to live until
    // posix_spawn returns.
    char* argv[] = {program.data(), argument.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, script.descriptor(), kScriptFd);
    posix_spawn_file_actions_adddup2(&actions, picture.descriptor(), kPictureFd);
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself. Here it becomes -1, as does a gnuplot ended by
    // a signal, so the caller needs only one test for non-zero.
    if (spawned != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The script of a trace's picture and what it shows ("6 released vessels"),
// or the exit status after a message on stderr.
struct PlotScript {
    std::string text;
    std::string what;
    int status = 0;
};

// Gives a script whose status is not 0; its text and what are empty and must not be used.
PlotScript refused(int status, const PlotOptions& options, const std::string& why) {
    std::cerr << printable(options.trace) << ": " << why << "\n";
    return PlotScript{{}, {}, status};
}

// Names are checked before a script is built, since they become part of its text; one bad name
// refuses the whole picture.
bool plottable(const std::vector<std::string>& names) {
    return std::all_of(names.begin(), names.end(), plottableText);
}

constexpr const char* kUnplottableName = "a vessel name holds control characters or bytes that are not UTF-8";

PlotScript relativeScript(const PlotOptions& options, const TraceRead& trace) {
    const auto picture = relativePicture(trace.rows);
    if (!picture || picture->paths.empty())
        return refused(1, options, "no vessel is seen from another in this trace; nothing to plot");
    // The reference vessel is named in the picture too, so it is checked along with the others.
    std::vector<std::string> names{picture->reference};
    for (const RelativePath& p : picture->paths) names.push_back(p.vessel);
    if (!plottable(names)) return refused(2, options, kUnplottableName);
    return PlotScript{relativePlotScript(*picture, kPicturePath),
                      std::to_string(picture->paths.size()) + " vessels seen from " + picture->reference};
}

// The relative paths for a trace made with --relative-to, else the jettison.
PlotScript pictureScript(const PlotOptions& options, const TraceRead& trace) {
    if (trace.hasLvlh) return relativeScript(options, trace);
    const auto series = jettisonSeries(trace.rows, options.tank, options.thruster);
    if (series.empty()) return refused(1, options, "no vessel is released in this trace; nothing to plot");
    std::vector<std::string> names;
    for (const JettisonSeries& s : series) names.insert(names.end(), {s.vessel, s.releasedFrom});
    if (!plottable(names)) return refused(2, options, kUnplottableName);
    return PlotScript{jettisonPlotScript(series, kPicturePath), std::to_string(series.size()) + " released vessels"};
}

int plot(const PlotOptions& options) {
    const OutputTarget target{options.output, "-o"};
    const fs::path inputs[] = {options.trace};
    // The trace is passed as an input so that the output can be checked against it before anything
    // is read or written.
    const std::vector<std::string> problems = checkOutputs({&target, 1}, inputs);
    for (const std::string& problem : problems) std::cerr << "vessel-host plot: " << printable(problem) << "\n";
    if (!problems.empty()) return 2;
    const TraceRead trace = readTrace(options.trace);
    if (!trace.diagnostics.empty()) {
        for (const Diagnostic& d : trace.diagnostics) std::cerr << d.text() << "\n";
        return 2;
    }
    const PlotScript script = pictureScript(options, trace);
    if (script.status != 0) return script.status;
    // Looked for only now, so that a bad trace is reported even where gnuplot is not installed.
    const auto gnuplot = findGnuplot();
    if (!gnuplot) {
        std::cerr << "vessel-host plot: gnuplot was not found on PATH; install it (Debian: apt install gnuplot-nox)\n";
        return 1;
    }
    // Both files exist only while these objects hold their descriptors, so they must outlast the
    // child and the read that follows it. The script has to be complete before gnuplot starts.
    const MemoryFile scriptFile("vessel-host-plot-script");
    const MemoryFile picture("vessel-host-plot-picture");
    if (!scriptFile.ok() || !picture.ok() || !scriptFile.write(script.text)) {
        std::cerr << "vessel-host plot: cannot make a file in memory: " << std::strerror(errno) << "\n";
        return 1;
    }
    const int status = runGnuplot(*gnuplot, scriptFile, picture);
    if (status != 0) {
        std::cerr << "vessel-host plot: gnuplot failed (status " << status << ")\n";
        return 1;
    }
    const std::string png = picture.read();
    if (png.empty()) {
        std::cerr << "vessel-host plot: gnuplot drew nothing\n";
        return 1;
    }
    try {
        writeOutput(target, png);
    } catch (const OutputError& e) {
        std::cerr << "vessel-host plot: " << printable(e.what()) << "\n";
        return 1;
    }
    // The picture may be on stdout; the note goes where it cannot spoil it.
    (writesToStandardOutput(target) ? std::cerr : std::cout)
        << "wrote " << options.output << " (" << script.what << ")\n";
    return 0;
}

}  // namespace

// The callback runs while the command line is parsed, after this function has returned. It shares
// ownership of the options, which keeps the fields bound below alive, but holds exitCode by
// reference, so the caller's variable must outlive the parse.
void addPlotCommand(CLI::App& app, int& exitCode) {
    auto options = std::make_shared<PlotOptions>();
    CLI::App* cmd = app.add_subcommand("plot", "Draw the jettison picture of a trace (needs gnuplot)");
    cmd->add_option("trace", options->trace, "Trace written by `run --trace`")->required();
    cmd->add_option("-o,--output", options->output, "PNG file to write (- for stdout)")->required()->type_name("FILE.png");
    cmd->add_option("--tank", options->tank, "Index of the countdown tank (default 0)")
        ->check(countAtLeast(0, UINT32_MAX));
    cmd->add_option("--thruster", options->thruster, "Index of the flare thruster (default 2)")
        ->check(countAtLeast(0, UINT32_MAX));
    cmd->callback([options, &exitCode] { exitCode = plot(*options); });
}

}  // namespace vh::cli
