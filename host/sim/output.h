// The one path by which the host's commands write what they produce.
//
// An output is named by the user: a file path, or "-" for standard output.
// Every output is checked before a command runs anything (checkOutputs), and
// is then written in one of two ways:
//   - writeOutput(): a whole content at once;
//   - OutputStream: a stream written as a run goes, committed at its end.
// A regular file (or a symlink to one, or a name not yet taken) is replaced
// atomically when the output commits: the content goes to a temporary file in
// the target's own directory, which is renamed over the target only once it
// is complete and on disk; a symlink stays a link. A device, FIFO or socket is
// opened and written as a stream, never replaced. A failure leaves what was
// there whole and says which file and why (OutputError).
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
};

// Checks, before anything runs, that each output can be written: not a
// directory, its folder exists and is writable, it is none of `inputs` nor
// another output (compared by device and inode after resolving links), and
// at most one output is standard output. Returns one message per problem,
// each naming the file; empty when all is well.
std::vector<std::string> checkOutputs(std::span<const OutputTarget> outputs,
                                      std::span<const std::filesystem::path> inputs = {});

// A stream written as a run goes. Nothing replaces the target until
// commit(); destroying an uncommitted stream leaves the target as it was and
// no temporary file behind.
class OutputStream {
public:
    explicit OutputStream(OutputTarget target);  // throws OutputError
    ~OutputStream();
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    std::ostream& stream();
    // Flushes and puts the content in place; throws OutputError naming the
    // file and the cause (a full disk, a write error).
    void commit();
    const OutputTarget& target() const;

private:
    struct State;
    std::unique_ptr<State> state;
};

// The whole of `content` to `target`; throws OutputError.
void writeOutput(const OutputTarget& target, std::string_view content);

}  // namespace vh
