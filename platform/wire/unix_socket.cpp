/*
 * Finds the daemon's socket path, connects to it over a Unix stream socket and writes whole
 * buffers. A client takes its path from the environment or the per-user default and passes it to
 * connectToDaemon, which compares the peer's uid with its own effective uid before handing over
 * the descriptor. The caller then owns that descriptor and must close it.
 */
#include "unix_socket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace wire {

std::string defaultSocketPath() {
    return "/tmp/tovrin-sim-" + std::to_string(::geteuid()) + "/sim.sock";
}

std::string socketPathFromEnvironment() {
    const char* value = std::getenv(socketEnvironmentVariable);
    if (value != nullptr && value[0] != '\0') {
        return value;
    }
    return defaultSocketPath();
}

bool peerCredentials(int fd, PeerCredentials& out) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        return false;
    }
    out.pid = credentials.pid;
    out.uid = credentials.uid;
    return true;
}

int connectToDaemon(const std::string& path, std::string& error) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The copy below includes the terminating null, so the path must be at least one byte shorter
    // than sun_path: 107 bytes at most for Linux's 108.
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        error = "socket path is empty or too long";
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    int status;
    do {
        status = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (status != 0 && errno == EINTR);
    if (status != 0) {
        // Read errno before close, which may overwrite it.
        error = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    PeerCredentials peer;
    // Unreadable credentials count as a mismatch, so no descriptor is returned without a confirmed
    // uid.
    if (!peerCredentials(fd, peer) || peer.uid != ::geteuid()) {
        error = "the daemon runs as another user";
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Part of the data may already have gone out, and the caller is not told how much.
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace wire
