// The one path by which the host's commands write what they produce.
//
// An output is named by the user: a file path, or "-" for standard output.
// Every output is checked before a command runs anything (checkOutputs), and
// is then written in one of two ways:
//   - writeOutput(): a whole content at once;
//   - OutputStream: a stream written as a run goes, committed at its end.
// What happens to the target depends on what it is:
//   - a regular file, or a name not yet taken: replaced atomically when the
//     output commits. The content goes to a temporary file in the target's
//     own directory (anonymous where the file system allows, see
//     atomic_file.h), which is renamed over the target only once it is
//     complete and on disk. A failure at any point leaves the old file whole.
//   - a symlink (or a chain of them): the file at its end is replaced as
//     above, or created when the link dangles; the link stays a link.
//   - a character or block device, a FIFO or a socket: opened and written as
//     a stream, never replaced (`/dev/null`, `/dev/stdout`, a named pipe;
//     opening a FIFO waits for its reader).
//   - "-": the host's standard output; no file named "-" is ever made. A name
//     for the very file standard output already is (`/dev/stdout`, the file
//     stdout is redirected to) is written as standard output too.
// A directory is never an output. Every failure says which output and why
// (OutputError).
#pragma once

#include <filesystem>
#include <memory>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vh {

class OutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where one output goes, as the user named it.
struct OutputTarget {
    std::string name;    // a path, or "-" for standard output
    std::string option;  // the option that named it ("--save"), for messages
    bool isStandardOutput() const { return name == "-"; }
    // "--save out.scn" (or the name alone when no option is given), as
    // messages name it.
    std::string label() const;
};

// Checks, before anything runs, that each output can be written: a name is
// given, it is not a directory, its folder exists and is writable by this
// process (for root, whose permission bits are not checked, that means a
// file system mounted writable), it is none of `inputs` nor another output
// (compared by device and inode after following links; a name not yet taken
// is compared by its folder's device and inode and its own name), and at
// most one output goes to standard output. Returns one message per problem,
// each starting with the output's label; empty when all is well.
std::vector<std::string> checkOutputs(std::span<const OutputTarget> outputs,
                                      std::span<const std::filesystem::path> inputs = {});

// True when `target` is written as the host's standard output ("-", or a
// name for the file standard output already is). A command whose own log
// goes to standard output moves it to stderr then.
bool writesToStandardOutput(const OutputTarget& target);

// A stream written as a run goes. A file is not replaced until commit();
// destroying an uncommitted stream leaves the file as it was and no temporary
// file behind (a device or standard output keeps what was already written to
// it; the rest is dropped). The stream allocates its buffer once; writing to
// it allocates nothing.
class OutputStream {
public:
    explicit OutputStream(OutputTarget target);  // throws OutputError
    ~OutputStream();
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    std::ostream& stream();
    // Flushes and puts the content in place; throws OutputError naming the
    // output and the cause (a full disk, a write error, a closed standard
    // output). Once a write has failed the stream is bad and commit() throws.
    void commit();
    const OutputTarget& target() const;

    // Marks what is written so far as whole (the end of a record): no system
    // call. The stream's bytes and marks lie in memory that a forked process
    // shares with this one.
    void mark();
    // In a process forked before the writing and outliving the writer: puts
    // in place what the writer had written up to its last mark (a file cut
    // there and replaced as commit() does; a device or standard output given
    // the marked bytes the writer had not sent yet), followed by `ending`
    // (what closes a format the cut would leave open). Throws OutputError.
    void commitMarked(std::string_view ending = {});

private:
    struct State;
    std::unique_ptr<State> state;
};

// The whole of `content` to `target`; throws OutputError.
void writeOutput(const OutputTarget& target, std::string_view content);

// --- standard output -------------------------------------------------------
//
// The host's own standard output (targets "-", a command's log written through
// an OutputStream on "-") is file descriptor 1 as the process was started with.
// Open outputs before a shield goes up: under it, `/dev/stdout` names stderr.

// Called once, first thing in main. A standard descriptor (0, 1, 2) the
// process was started without gets /dev/null, so that no file opened later
// takes its number and receives what is meant for stdin, stdout or stderr
// (a module's stray bytes, a message). Standard output is then remembered as
// closed: every write to "-" fails.
void adoptStandardOutput();
// True when the process was started with descriptor 1 closed.
bool standardOutputClosed();
// Called last, with the exit status a command chose: what went to std::cout
// must have reached it, so a full disk or a closed standard output fails
// (status 1, the reason on stderr) a command that would otherwise succeed.
int checkedStandardOutput(int exitCode);

// While a shield lives, descriptor 1 points at standard error: what a module
// writes to its standard output (printf, std::cout) lands on stderr, and a
// module that closes descriptor 1 closes only that. The host keeps writing
// its own standard output through a private duplicate of the original
// descriptor 1. The shield's end flushes C's stdout and puts descriptor 1
// back. Shields nest; only the outermost acts.
class StandardOutputShield {
public:
    StandardOutputShield();
    ~StandardOutputShield();
    StandardOutputShield(const StandardOutputShield&) = delete;
    StandardOutputShield& operator=(const StandardOutputShield&) = delete;
};

}  // namespace vh
