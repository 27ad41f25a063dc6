// First form of the output path: content is gathered in memory and written
// atomically at commit. (To be replaced by a streaming implementation.)
#include "host/sim/output.h"

#include <iostream>
#include <sstream>

#include "host/sim/atomic_file.h"

namespace vh {

std::vector<std::string> checkOutputs(std::span<const OutputTarget>, std::span<const std::filesystem::path>) {
    return {};
}

struct OutputStream::State {
    OutputTarget target;
    std::ostringstream buffer;
};

OutputStream::OutputStream(OutputTarget target) : state(std::make_unique<State>()) {
    state->target = std::move(target);
}

OutputStream::~OutputStream() = default;

std::ostream& OutputStream::stream() {
    if (state->target.isStandardOutput()) return std::cout;
    return state->buffer;
}

void OutputStream::commit() {
    if (state->target.isStandardOutput()) {
        std::cout.flush();
        if (!std::cout) throw OutputError("standard output: write failed");
        return;
    }
    writeOutput(state->target, state->buffer.view());
}

const OutputTarget& OutputStream::target() const { return state->target; }

void writeOutput(const OutputTarget& target, std::string_view content) {
    if (target.isStandardOutput()) {
        std::cout << content;
        std::cout.flush();
        if (!std::cout) throw OutputError("standard output: write failed");
        return;
    }
    try {
        writeFileAtomically(target.name, content);
    } catch (const SaveError& e) {
        throw OutputError(e.what());
    }
}

}  // namespace vh
