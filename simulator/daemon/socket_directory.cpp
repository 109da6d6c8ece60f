/*
 * Makes the daemon's listening socket reachable for this user only, and takes its file away again
 * at the end. listenOnPrivateSocket() checks in turn the path's length, the directory and any file
 * already at the path, then binds, fixes the mode and listens. An obstacle ends in refuse(), which
 * throws, so a descriptor is returned only when it listens. The device and inode taken here let
 * removeOwnSocket() recognise its file later.
 */
#include "socket_directory.h"

#include "wire/unix_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace sim {
namespace {

[[noreturn]] void refuse(const std::string& reason) {
    throw std::runtime_error(reason);
}

std::string parentDirectory(const std::string& path) {
    // "/run/x/sim.sock" gives "/run/x", "/sim.sock" gives "/" and a bare "sim.sock" gives ".".
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

void checkPrivateDirectory(const std::string& directory) {
    struct stat info {};
    // lstat() does not follow a symbolic link, so a link to a directory is refused below as no
    // directory. mkdir() makes only the last component; a missing parent is an error.
    if (::lstat(directory.c_str(), &info) != 0) {
        if (errno != ENOENT || ::mkdir(directory.c_str(), 0700) != 0 ||
            ::lstat(directory.c_str(), &info) != 0) {
            refuse("cannot create the directory " + directory + ": " + std::strerror(errno));
        }
    }
    if (!S_ISDIR(info.st_mode)) {
        refuse(directory + " is not a directory");
    }
    if (info.st_uid != ::geteuid()) {
        refuse("the directory " + directory + " belongs to another user");
    }
    // Mode 0750 leaves 050 under this mask and is refused; 0700 leaves 0.
    if ((info.st_mode & 077) != 0) {
        refuse("the directory " + directory +
               " can be entered by other users; give it mode 0700 or choose another socket path");
    }
}

void removeStaleSocket(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return;
    }
    if (!S_ISSOCK(info.st_mode)) {
        refuse(path + " exists and is not a socket");
    }
    std::string error;
    // A connection that succeeds proves a live daemon; when it fails, the socket file counts as
    // stale and is unlinked.
    const int probe = wire::connectToDaemon(path, error);
    if (probe >= 0) {
        ::close(probe);
        refuse("another daemon already serves " + path);
    }
    ::unlink(path.c_str());
}

}  // namespace

ListeningSocket listenOnPrivateSocket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // `sun_path` must also hold the closing zero byte, hence >= and the - 1 in the message.
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        refuse("the socket path is empty or longer than " +
               std::to_string(sizeof address.sun_path - 1) + " bytes");
    }
    checkPrivateDirectory(parentDirectory(path));
    removeStaleSocket(path);

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        refuse(std::string("socket: ") + std::strerror(errno));
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // The umask makes the socket 0600 from the moment it exists, with no window in which
    // another user could connect.
    const mode_t previous = ::umask(0177);
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int bindError = errno;
    ::umask(previous);
    if (bound != 0) {
        ::close(fd);
        refuse("cannot bind " + path + ": " + std::strerror(bindError));
    }
    struct stat info {};
    if (::chmod(path.c_str(), 0600) != 0 || ::lstat(path.c_str(), &info) != 0 ||
        ::listen(fd, 128) != 0) {
        // Saved first, as close() and unlink() may overwrite errno.
        const int error = errno;
        ::close(fd);
        ::unlink(path.c_str());
        refuse("cannot listen on " + path + ": " + std::strerror(error));
    }
    return ListeningSocket{fd, info.st_dev, info.st_ino};
}

void removeOwnSocket(const std::string& path, const ListeningSocket& socket) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) &&
        info.st_dev == socket.device && info.st_ino == socket.inode) {
        ::unlink(path.c_str());
    }
}

}  // namespace sim
