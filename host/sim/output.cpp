#include "host/sim/output.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>
#include <optional>
#include <streambuf>

#include "host/sim/atomic_file.h"

namespace vh {

namespace fs = std::filesystem;

// --- standard output -------------------------------------------------------

namespace {

struct StandardOutputState {
    bool closedAtStart = false;
    int privateCopy = -1;  // the original descriptor 1 while shielded
    int shields = 0;
};

StandardOutputState& standardOutputState() {
    static StandardOutputState state;
    return state;
}

// Where the host writes its standard output now; -1 when it is closed.
int hostStandardOutput() {
    const StandardOutputState& s = standardOutputState();
    if (s.closedAtStart) return -1;
    return s.privateCopy >= 0 ? s.privateCopy : STDOUT_FILENO;
}

}  // namespace

namespace {

bool isClosed(int fd) { return ::fcntl(fd, F_GETFD) < 0 && errno == EBADF; }

// Puts /dev/null at `fd`, which is closed: the lowest free number is taken.
void holdWithDevNull(int fd, int flags) {
    const int placeholder = ::open("/dev/null", flags);
    if (placeholder >= 0 && placeholder != fd) ::close(placeholder);
}

}  // namespace

void adoptStandardOutput() {
    // In order: each open takes the lowest free number.
    if (isClosed(STDIN_FILENO)) holdWithDevNull(STDIN_FILENO, O_RDONLY);
    if (isClosed(STDOUT_FILENO)) {
        standardOutputState().closedAtStart = true;
        holdWithDevNull(STDOUT_FILENO, O_WRONLY);
    }
    if (isClosed(STDERR_FILENO)) holdWithDevNull(STDERR_FILENO, O_WRONLY);
}

bool standardOutputClosed() { return standardOutputState().closedAtStart; }

int checkedStandardOutput(int exitCode) {
    std::cout.flush();
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int error = errno;
    if (exitCode != 0 || (flushed && std::cout && !std::ferror(stdout) && !standardOutputClosed())) return exitCode;
    std::cerr << "vessel-host: cannot write standard output: "
              << (standardOutputClosed() ? "it is closed" : error != 0 ? std::strerror(error) : "write failed")
              << "\n";
    return 1;
}

StandardOutputShield::StandardOutputShield() {
    StandardOutputState& s = standardOutputState();
    if (s.shields++ > 0) return;
    std::fflush(stdout);
    if (!s.closedAtStart) s.privateCopy = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        // No stderr to lend the modules: their bytes go nowhere rather than to stdout.
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, STDOUT_FILENO);
            ::close(null);
        }
    }
}

StandardOutputShield::~StandardOutputShield() {
    StandardOutputState& s = standardOutputState();
    if (--s.shields > 0) return;
    // Bytes a module left in C's buffer go where the module wrote them, and
    // a module's failed writes are no failure of the host's.
    std::fflush(stdout);
    std::clearerr(stdout);
    if (s.privateCopy >= 0) {
        ::dup2(s.privateCopy, STDOUT_FILENO);
        ::close(s.privateCopy);
        s.privateCopy = -1;
    }
}

// --- writing ---------------------------------------------------------------

namespace {

constexpr std::size_t kBufferSize = 64 * 1024;

// A stream buffer over a file descriptor that remembers the first write
// error; after one, everything more is dropped and the stream goes bad.
// Its bytes and counts lie in memory a forked process shares, so that a
// supervisor that outlives the writer can still put in place what was
// written up to its last mark.
class DescriptorBuffer : public std::streambuf {
public:
    DescriptorBuffer() {
        void* memory = ::mmap(nullptr, kMappedSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) throw std::bad_alloc();
        progress = static_cast<Progress*>(memory);
        buffer = static_cast<char*>(memory) + sizeof(Progress);
        setp(buffer, buffer + kBufferSize);
    }
    ~DescriptorBuffer() override { ::munmap(progress, kMappedSize); }
    DescriptorBuffer(const DescriptorBuffer&) = delete;
    DescriptorBuffer& operator=(const DescriptorBuffer&) = delete;

    // The descriptor to write to; -1 means the host's standard output,
    // looked up at each write (a shield may have moved it meanwhile).
    void writeTo(int descriptor) { fd = descriptor; }
    int error() const { return failure; }
    bool drain() {
        const char* data = pbase();
        std::size_t left = static_cast<std::size_t>(pptr() - pbase());
        const std::size_t all = left;
        setp(buffer, buffer + kBufferSize);
        if (failure != 0) return false;
        if (fd < 0) keepOrderWithStdio();
        const int out = currentDescriptor();
        if (out < 0 && left > 0) failure = EBADF;
        while (failure == 0 && left > 0) {
            const ssize_t written = ::write(out, data, left);
            if (written < 0) {
                if (errno != EINTR) failure = errno;
                continue;
            }
            data += written;
            left -= static_cast<std::size_t>(written);
        }
        // Counted once all is out: until then the bytes stay in the buffer.
        if (failure == 0) progress->drained += all;
        return failure == 0;
    }

    // What is written so far ends whole: no system call, two stores.
    void mark() {
        progress->drainedAtMark = progress->drained;
        progress->levelAtMark = static_cast<std::uint64_t>(pptr() - pbase());
    }

    // In a process that outlives the writer: leaves in the descriptor what
    // was written up to the last mark. A file is cut there (`file`); a stream
    // gets the marked bytes still in the buffer, unless the writer sent them.
    // `ending` follows.
    bool keepMarked(bool file, std::string_view ending) {
        const int out = currentDescriptor();
        const Progress p = *progress;
        if (out < 0) return false;
        const auto marked = static_cast<off_t>(p.drainedAtMark + p.levelAtMark);
        if (p.drained > p.drainedAtMark) {
            // The buffer was sent after the mark: what was marked is out, and maybe more.
            if (file && ::ftruncate(out, marked) != 0) return false;
            return writeAll(out, file, ending, marked);
        }
        if (file && ::ftruncate(out, static_cast<off_t>(p.drainedAtMark)) != 0) return false;
        return writeAll(out, file, {buffer, p.levelAtMark}, static_cast<off_t>(p.drainedAtMark)) &&
               writeAll(out, file, ending, marked);
    }

protected:
    // What a command printed through std::cout before goes out first.
    static void keepOrderWithStdio() {
        std::cout.flush();
        std::fflush(stdout);
    }

    int_type overflow(int_type c) override {
        if (!drain()) return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override { return drain() ? 0 : -1; }

private:
    struct Progress {
        std::uint64_t drained = 0;        // bytes sent to the descriptor
        std::uint64_t drainedAtMark = 0;  // at the last mark
        std::uint64_t levelAtMark = 0;    // bytes in the buffer at the last mark
    };
    static constexpr std::size_t kMappedSize = sizeof(Progress) + kBufferSize;

    int currentDescriptor() const { return fd >= 0 ? fd : hostStandardOutput(); }

    // `data` to a file at `at`, or to a stream.
    static bool writeAll(int out, bool file, std::string_view data, off_t at) {
        while (!data.empty()) {
            const ssize_t written = file ? ::pwrite(out, data.data(), data.size(), at) : ::write(out, data.data(), data.size());
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) return false;
            data.remove_prefix(static_cast<std::size_t>(written));
            at += written;
        }
        return true;
    }

    Progress* progress = nullptr;
    char* buffer = nullptr;
    int fd = -1;
    int failure = 0;
};

std::string describeError(int error) {
    if (error == EBADF) return "standard output is closed";
    return std::strerror(error);
}

struct Stat {
    bool exists = false;
    struct stat info {};
};

Stat statOf(const fs::path& path) {
    Stat s;
    s.exists = ::stat(path.c_str(), &s.info) == 0;
    return s;
}

fs::path folderOf(const fs::path& file) {
    const fs::path parent = file.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

// What an output name stands for, decided the same way when it is checked
// and when it is opened.
struct Destination {
    enum class Kind { standardOutput, stream, file, refused } kind = Kind::refused;
    fs::path path;  // stream: the name as given; file: the file to replace or create
    Stat existing;  // the file's own state
    std::string problem;
};

bool isStandardOutputFile(const struct stat& info) {
    struct stat out {};
    const int fd = hostStandardOutput();
    return fd >= 0 && ::fstat(fd, &out) == 0 && out.st_dev == info.st_dev && out.st_ino == info.st_ino;
}

Destination refused(std::string problem) {
    Destination d;
    d.problem = std::move(problem);
    return d;
}

Destination destinationOf(const OutputTarget& target) {
    if (target.name.empty()) return refused("no file name given");
    Destination d;
    if (target.isStandardOutput()) {
        d.kind = Destination::Kind::standardOutput;
        return d;
    }
    // The kernel follows every link here, /proc's magic ones (/dev/stdout) too.
    const Stat s = statOf(target.name);
    if (s.exists && S_ISDIR(s.info.st_mode)) return refused("is a directory");
    if (s.exists && S_ISSOCK(s.info.st_mode)) return refused("is a socket, which cannot be opened as a file");
    if (s.exists && isStandardOutputFile(s.info)) {
        d.kind = Destination::Kind::standardOutput;
        return d;
    }
    if (s.exists && !S_ISREG(s.info.st_mode)) {
        d.kind = Destination::Kind::stream;
        d.path = target.name;
        return d;
    }
    std::error_code linkError;
    d.path = followLinks(target.name, linkError);
    if (linkError) return refused("cannot follow the link: " + linkError.message());
    d.existing = statOf(d.path);
    if (s.exists != d.existing.exists ||
        (s.exists && (s.info.st_dev != d.existing.info.st_dev || s.info.st_ino != d.existing.info.st_ino)))
        return refused("links to a file that cannot be replaced by its name");
    d.kind = Destination::Kind::file;
    return d;
}

}  // namespace

std::string OutputTarget::label() const {
    if (option.empty()) return isStandardOutput() ? "standard output" : name;
    return option + " " + name;
}

struct OutputStream::State {
    OutputTarget target;
    std::optional<AtomicFile> file;  // a regular file, replaced at commit
    int device = -1;                 // a device, FIFO or socket; owned
    DescriptorBuffer buffer;
    std::ostream out{&buffer};

    ~State() {
        if (device >= 0) ::close(device);
    }

    [[noreturn]] void fail(const std::string& why) const { throw OutputError(target.label() + ": " + why); }
    // A file's own failure names the file it replaces; that name is said
    // once, unless a link led to it.
    [[noreturn]] void fail(const SaveError& e) const {
        const std::string_view why = e.what();
        const std::string named = target.name + ": ";
        fail(std::string(why.starts_with(named) ? why.substr(named.size()) : why));
    }

    void open() {
        const Destination d = destinationOf(target);
        switch (d.kind) {
            case Destination::Kind::refused: fail(d.problem);
            case Destination::Kind::standardOutput: return;  // the buffer's default
            case Destination::Kind::stream: return openDevice(d.path);
            case Destination::Kind::file: break;
        }
        try {
            file.emplace(d.path);
        } catch (const SaveError& e) {
            fail(e);
        }
        buffer.writeTo(file->descriptor());
    }

    void openDevice(const fs::path& path) {
        device = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (device < 0) fail(std::string("cannot open for writing: ") + std::strerror(errno));
        buffer.writeTo(device);
    }

    void commitMarked(std::string_view ending) {
        if (!buffer.keepMarked(file.has_value(), ending)) fail("cannot write: " + describeError(errno));
        if (file) {
            try {
                file->commit();
            } catch (const SaveError& e) {
                fail(e);
            }
        }
    }

    void commit() {
        out.flush();
        if (buffer.error() != 0 || !out) fail("cannot write: " + describeError(buffer.error() != 0 ? buffer.error() : EIO));
        if (file) {
            try {
                file->commit();
            } catch (const SaveError& e) {
                fail(e);
            }
        }
        if (device >= 0) {
            const int closing = device;
            device = -1;
            if (::close(closing) != 0 && errno != EINTR) fail(std::string("cannot write: ") + std::strerror(errno));
        }
    }
};

OutputStream::OutputStream(OutputTarget target) : state(std::make_unique<State>()) {
    state->target = std::move(target);
    state->open();
}

OutputStream::~OutputStream() = default;

std::ostream& OutputStream::stream() { return state->out; }

void OutputStream::commit() { state->commit(); }

void OutputStream::mark() { state->buffer.mark(); }

void OutputStream::commitMarked(std::string_view ending) { state->commitMarked(ending); }

const OutputTarget& OutputStream::target() const { return state->target; }

void writeOutput(const OutputTarget& target, std::string_view content) {
    OutputStream output(target);
    output.stream().write(content.data(), static_cast<std::streamsize>(content.size()));
    output.commit();
}

// --- checking before a run -------------------------------------------------

namespace {

// What a name will write to: an existing file by device and inode, a new one
// by its folder's device and inode and its own name.
struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    std::string name;
    bool operator==(const Identity&) const = default;
};

class OutputCheck {
public:
    explicit OutputCheck(std::span<const fs::path> inputFiles) {
        for (const fs::path& input : inputFiles) {
            const Stat s = statOf(input);
            if (s.exists) inputs.push_back({input, {s.info.st_dev, s.info.st_ino, {}}});
        }
    }

    void check(const OutputTarget& target) {
        const Destination d = destinationOf(target);
        switch (d.kind) {
            case Destination::Kind::refused: return problem(target, d.problem);
            case Destination::Kind::standardOutput: return checkStandardOutput(target);
            case Destination::Kind::stream:
                // A device or pipe is written as a stream; writing it twice harms nothing.
                if (::access(d.path.c_str(), W_OK) != 0)
                    problem(target, std::string("cannot be written: ") + std::strerror(errno));
                return;
            case Destination::Kind::file: break;
        }
        const fs::path folder = folderOf(d.path);
        const Stat f = statOf(folder);
        if (!f.exists) return problem(target, "the folder " + folder.string() + " does not exist");
        if (!S_ISDIR(f.info.st_mode)) return problem(target, folder.string() + " is not a folder");
        if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
            return problem(target, "the folder " + folder.string() + " is not writable: " + std::strerror(errno));
        const Stat& s = d.existing;
        const Identity identity = s.exists ? Identity{s.info.st_dev, s.info.st_ino, {}}
                                           : Identity{f.info.st_dev, f.info.st_ino, d.path.filename().string()};
        checkUnique(target, identity);
    }

    std::vector<std::string> problems;

private:
    void problem(const OutputTarget& target, const std::string& what) { problems.push_back(target.label() + ": " + what); }

    void checkStandardOutput(const OutputTarget& target) {
        if (standardOutputTaker)
            return problem(target, "only one output can go to standard output, and " + standardOutputTaker->label() +
                                       " does");
        standardOutputTaker = &target;
    }

    void checkUnique(const OutputTarget& target, const Identity& identity) {
        for (const auto& [path, input] : inputs)
            if (input == identity) return problem(target, "is the input " + path.string() + "; it would be overwritten");
        for (const auto& [other, written] : outputs)
            if (written == identity) return problem(target, "is the same file as " + other->label());
        outputs.push_back({&target, identity});
    }

    std::vector<std::pair<fs::path, Identity>> inputs;
    std::vector<std::pair<const OutputTarget*, Identity>> outputs;
    const OutputTarget* standardOutputTaker = nullptr;
};

}  // namespace

bool writesToStandardOutput(const OutputTarget& target) {
    return destinationOf(target).kind == Destination::Kind::standardOutput;
}

std::vector<std::string> checkOutputs(std::span<const OutputTarget> outputs, std::span<const fs::path> inputs) {
    OutputCheck check(inputs);
    for (const OutputTarget& target : outputs) check.check(target);
    return std::move(check.problems);
}

}  // namespace vh
