// Writing a file so that it is replaced whole or not at all: the content goes
// to a temporary file in the target's own directory, is flushed to disk, and
// is then renamed over the target. A failure or an interruption at any point
// leaves the previous file as it was.
//
// The temporary file is anonymous (O_TMPFILE) where the file system allows
// it: it has no name until commit() links it beside the target just before
// the rename, so a process killed at any moment before that leaves nothing
// behind. Where the file system has no anonymous files, a named file
// `.NAME.tmp-XXXXXX` is used instead; it is removed on every failure the
// process sees, but a process killed outright (SIGKILL, a crash) leaves it.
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
    enum class Temporary {
        anonymousIfPossible,  // O_TMPFILE, else a named file
        named,                // always a named file (the fallback, chosen directly)
    };

    // Creates the temporary file beside the file `target` names: when
    // `target` is a symlink (or a chain of them), beside the file at its end,
    // which is what gets replaced; the link stays a link. Throws SaveError,
    // also when that is no regular file (a device, a FIFO, a directory).
    // The new file takes the replaced file's permissions and owner, or 0666
    // less the umask when there is none yet.
    explicit AtomicFile(std::filesystem::path target, Temporary kind = Temporary::anonymousIfPossible);
    // Removes the temporary file unless commit() succeeded.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    void write(std::string_view data);  // throws SaveError
    // Flushes to disk, puts the file in place of the target, then flushes
    // the directory; throws SaveError, leaving the target as it was.
    void commit();

    // The temporary file's descriptor, for a writer of its own; valid until
    // commit() or destruction.
    int descriptor() const { return fd; }
    bool anonymous() const { return temporary.empty(); }
    const std::filesystem::path& target() const { return targetPath; }

private:
    [[noreturn]] void failed(const char* what) const;
    bool openAnonymous();
    void openNamed();
    void nameAnonymousFile();

    std::filesystem::path targetPath;
    std::filesystem::path temporary;  // empty while the file is anonymous
    int fd = -1;
    bool committed = false;
};

// The path a symlink chain starting at `path` ends at (`path` itself when it
// is no link); the end need not exist. Fails with ELOOP after 40 links.
std::filesystem::path followLinks(const std::filesystem::path& path, std::error_code& error);

// The whole of `content` into `target`, atomically; throws SaveError.
void writeFileAtomically(const std::filesystem::path& target, std::string_view content);

}  // namespace vh
