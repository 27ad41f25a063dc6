// Writing a file so that it is replaced whole or not at all: the content goes
// to a temporary file in the target's directory, is flushed to disk, and is
// then renamed over the target. A failure or an interruption at any point
// leaves the previous file as it was.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string_view>

namespace vh {

class SaveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class AtomicFile {
public:
    // Creates the temporary file beside `target`; throws SaveError.
    explicit AtomicFile(std::filesystem::path target);
    // Removes the temporary file unless commit() succeeded.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    void write(std::string_view data);  // throws SaveError
    // Flushes, closes and renames over the target, then flushes the
    // directory; throws SaveError.
    void commit();

    const std::filesystem::path& temporaryPath() const { return temporary; }

private:
    [[noreturn]] void failed(const char* what);

    std::filesystem::path target;
    std::filesystem::path temporary;
    int fd = -1;
    bool committed = false;
};

// The whole of `content` into `target`, atomically; throws SaveError.
void writeFileAtomically(const std::filesystem::path& target, std::string_view content);

}  // namespace vh
