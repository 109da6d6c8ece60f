// The daemon's listening socket: mode 0600, inside a directory that only this user can enter.
#pragma once

#include <sys/types.h>

#include <string>

namespace sim {

struct ListeningSocket {
    int fd = -1;
    // Which file the socket is, so that the daemon removes it only while it is still its own
    // (another daemon may have replaced it after it was deleted).
    dev_t device = 0;
    ino_t inode = 0;
};

// Prepares the socket's directory (creating it with mode 0700 when missing, refusing one that
// another user owns or others can enter), replaces a stale socket left by a dead daemon,
// refuses to start beside a live one, and listens. Returns the non-blocking listening
// descriptor and the socket file's identity; throws std::runtime_error with a readable reason.
ListeningSocket listenOnPrivateSocket(const std::string& path);

// Removes the socket file at `path` if it is still the one `socket` created.
void removeOwnSocket(const std::string& path, const ListeningSocket& socket);

}  // namespace sim
