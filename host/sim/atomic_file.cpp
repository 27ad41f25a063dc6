#include "host/sim/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace vh {

namespace fs = std::filesystem;

namespace {

fs::path directoryOf(const fs::path& target) {
    const fs::path parent = target.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

// The permissions a new file gets (0666 less the umask), or the target's own.
mode_t modeFor(const fs::path& target) {
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0) return existing.st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

AtomicFile::AtomicFile(fs::path file) : target(std::move(file)) {
    const std::string pattern = (directoryOf(target) / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd = ::mkstemp(name.data());
    if (fd < 0) failed("cannot create a temporary file beside it");
    temporary = name.data();
    if (::fchmod(fd, modeFor(target)) != 0) failed("cannot set the temporary file's permissions");
}

AtomicFile::~AtomicFile() {
    if (fd >= 0) ::close(fd);
    if (!committed && !temporary.empty()) ::unlink(temporary.c_str());
}

void AtomicFile::failed(const char* what) {
    throw SaveError(target.string() + ": " + what + ": " + std::strerror(errno));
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

void AtomicFile::commit() {
    if (::fsync(fd) != 0) failed("cannot flush to disk");
    const int closing = fd;
    fd = -1;
    if (::close(closing) != 0) failed("cannot close");
    if (::rename(temporary.c_str(), target.c_str()) != 0) failed("cannot replace");
    committed = true;
    const int dir = ::open(directoryOf(target).c_str(), O_RDONLY | O_DIRECTORY);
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
