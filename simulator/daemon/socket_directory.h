// The daemon's listening socket: mode 0600, inside a directory that only this user can enter.
#pragma once

#include <string>

namespace sim {

// Prepares the socket's directory (creating it with mode 0700 when missing, refusing one that
// another user owns or others can enter), replaces a stale socket left by a dead daemon,
// refuses to start beside a live one, and listens. Returns the non-blocking listening
// descriptor; throws std::runtime_error with a readable reason.
int listenOnPrivateSocket(const std::string& path);

}  // namespace sim
