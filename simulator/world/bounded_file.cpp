/*
 * Reads a whole file into a string under a byte limit, and reduces a file's stat data to an
 * identity that can be compared later. Both entry points build it through identityOf, so one taken
 * while reading compares directly with one taken afterwards by path. The reader checks what it can
 * from the open descriptor first, then counts the bytes as they arrive.
 */
#include "bounded_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {
namespace {

// The cast widens the seconds to 64 bits before the multiplication: 2 s and 5 ns become
// 2000000005.
FileIdentity identityOf(const struct stat& info) {
    return FileIdentity{
        info.st_dev, info.st_ino, info.st_size,
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

std::string tooLarge(const std::string& path, std::size_t maxBytes) {
    return path + " is larger than the limit of " + std::to_string(maxBytes) + " bytes";
}

}  // namespace

bool fileIdentity(const std::string& path, FileIdentity& out) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return false;
    }
    out = identityOf(info);
    return true;
}

bool readBoundedFile(const std::string& path, std::size_t maxBytes, FileKinds kinds,
                     std::string& out, std::string& error, FileIdentity* identity) {
    const bool regularOnly = kinds == FileKinds::regularOnly;
    // O_NONBLOCK: opening a FIFO that has no writer returns at once instead of waiting for one.
    const int fd =
        ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | (regularOnly ? O_NONBLOCK : 0));
    if (fd < 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    // Asking the descriptor, not the path, ties the kind, size and identity to the file actually
    // opened, even if the path is replaced meanwhile.
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    if (regularOnly && !S_ISREG(info.st_mode)) {
        error = path + " is not a regular file";
        ::close(fd);
        return false;
    }
    // Refuses early, before anything is read; exactly maxBytes still passes. Pipes and devices
    // have no meaningful st_size, so only the loop below bounds them.
    if (S_ISREG(info.st_mode) && static_cast<std::uintmax_t>(info.st_size) > maxBytes) {
        error = tooLarge(path, maxBytes);
        ::close(fd);
        return false;
    }
    // Taken before the first read, so it describes the file as it was then, not after a write that
    // lands during the read.
    if (identity != nullptr) {
        *identity = identityOf(info);
    }
    out.clear();
    if (S_ISREG(info.st_mode)) {
        out.reserve(static_cast<std::size_t>(info.st_size));
    }
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            error = "cannot read " + path + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (n == 0) {
            break;
        }
        // A file that grows while it is read still stops at the bound.
        if (out.size() + static_cast<std::size_t>(n) > maxBytes) {
            error = tooLarge(path, maxBytes);
            ::close(fd);
            return false;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

}  // namespace sim
