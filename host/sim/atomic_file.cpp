#include "host/sim/atomic_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace vh {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own limit on a path

fs::path directoryOf(const fs::path& target) {
    const fs::path parent = target.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

mode_t newFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Gives the temporary file what the replaced file had: its permissions and,
// when allowed, its owner (root replacing another user's file keeps it theirs).
bool takeOverAttributes(int fd, const fs::path& target) {
    struct stat existing {};
    if (::stat(target.c_str(), &existing) != 0 || !S_ISREG(existing.st_mode)) return ::fchmod(fd, newFileMode()) == 0;
    if (::fchown(fd, existing.st_uid, existing.st_gid) != 0) {
        // Not ours to give away: the file becomes the writer's, as any new file.
    }
    return ::fchmod(fd, existing.st_mode & 07777) == 0;
}

std::string randomSuffix() {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[6] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        for (unsigned char& b : bytes) b = static_cast<unsigned char>(::rand());
    std::string suffix;
    for (const unsigned char b : bytes) suffix += kLetters[b % (sizeof kLetters - 1)];
    return suffix;
}

fs::path temporaryName(const fs::path& target, const std::string& suffix) {
    return directoryOf(target) / ("." + target.filename().string() + ".tmp-" + suffix);
}

}  // namespace

fs::path followLinks(const fs::path& path, std::error_code& error) {
    error.clear();
    fs::path current = path;
    for (int hops = 0; hops <= kMaxLinks; ++hops) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0) {
            // A missing file or folder is for the caller to find and name.
            if (errno != ENOENT && errno != ENOTDIR) error.assign(errno, std::generic_category());
            return current;
        }
        if (!S_ISLNK(info.st_mode)) return current;
        std::vector<char> link(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1);
        const ssize_t length = ::readlink(current.c_str(), link.data(), link.size());
        if (length < 0) {
            error.assign(errno, std::generic_category());
            return current;
        }
        const fs::path next(std::string(link.data(), static_cast<std::size_t>(length)));
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    error.assign(ELOOP, std::generic_category());
    return current;
}

AtomicFile::AtomicFile(fs::path file, Temporary kind) {
    std::error_code error;
    targetPath = followLinks(file, error);
    if (error) {
        errno = error.value();
        targetPath = std::move(file);
        failed("cannot follow the link");
    }
    // A device, FIFO or socket is written in place by the caller, never replaced.
    struct stat existing {};
    if (::stat(targetPath.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode))
        throw SaveError(targetPath.string() + ": is not a regular file; it is not replaced");
    if (kind == Temporary::named || !openAnonymous()) openNamed();
    if (!takeOverAttributes(fd, targetPath)) failed("cannot set the temporary file's permissions");
}

// False when the file system has no anonymous files; throws on other errors.
bool AtomicFile::openAnonymous() {
    fd = ::open(directoryOf(targetPath).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) return true;
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return false;
    failed("cannot create a temporary file in its folder");
}

void AtomicFile::openNamed() {
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        const fs::path name = temporaryName(targetPath, randomSuffix());
        fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) temporary = name;
        else if (errno != EEXIST) break;
    }
    if (fd < 0) failed("cannot create a temporary file in its folder");
}

AtomicFile::~AtomicFile() {
    if (fd >= 0) ::close(fd);
    if (!committed && !temporary.empty()) ::unlink(temporary.c_str());
}

void AtomicFile::failed(const char* what) const {
    throw SaveError(targetPath.string() + ": " + what + ": " + std::strerror(errno));
}

void AtomicFile::write(std::string_view data) {
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            failed("cannot write");
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
}

// Gives the anonymous file a name beside the target. A rename cannot take an
// anonymous file, so for the instant between this and the rename the file
// has a temporary name.
void AtomicFile::nameAnonymousFile() {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path name = temporaryName(targetPath, randomSuffix());
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
            (errno == ENOENT && ::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0)) {
            temporary = name;
            return;
        }
        if (errno != EEXIST) failed("cannot name the new file in its folder");
    }
    failed("cannot name the new file in its folder");
}

void AtomicFile::commit() {
    if (::fsync(fd) != 0) failed("cannot flush to disk");
    if (temporary.empty()) nameAnonymousFile();
    const int closing = fd;
    fd = -1;
    if (::close(closing) != 0) failed("cannot close");
    if (::rename(temporary.c_str(), targetPath.c_str()) != 0) {
        // The new content goes at once, not when this object does.
        const int cause = errno;
        ::unlink(temporary.c_str());
        temporary.clear();
        errno = cause;
        failed("cannot replace");
    }
    committed = true;
    const int dir = ::open(directoryOf(targetPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

void writeFileAtomically(const fs::path& target, std::string_view content) {
    AtomicFile file(target);
    file.write(content);
    file.commit();
}

}  // namespace vh
