// Unix-socket plumbing shared by the daemon and its clients.
#pragma once

#include <sys/types.h>

#include <string>

namespace wire {

// The environment variable through which the platform layer, the control tool and the Node
// client find the daemon. The tools' own code never reads it.
inline constexpr const char* socketEnvironmentVariable = "TOVRIN_SIM_SOCKET";

// /tmp/tovrin-sim-<uid>/sim.sock: a per-user directory, so two users never share a daemon.
std::string defaultSocketPath();
// The variable's value when set and not empty, else the default path.
std::string socketPathFromEnvironment();

struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
};
bool peerCredentials(int fd, PeerCredentials& out);

// Connects to the daemon at `path` and checks that the peer runs as our own user, so that a
// socket planted by someone else is never talked to. Returns the descriptor (close-on-exec) or
// -1 with `error` set to a short reason.
int connectToDaemon(const std::string& path, std::string& error);

// Writes every byte, retrying EINTR; never raises SIGPIPE. False on any other error.
bool sendAll(int fd, const char* data, std::size_t size);

}  // namespace wire
