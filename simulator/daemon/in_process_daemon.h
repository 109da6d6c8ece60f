// A daemon inside the calling process, for tests and benchmarks that drive the platform layer
// against a simulated Mac without a second process.
#pragma once

#include <string>

namespace sim {

// Creates a private temporary directory, starts a daemon with every service on a socket there,
// on a thread it serves for the rest of the process, and points TOVRIN_SIM_SOCKET at it. Call it
// before the platform layer's first call. Returns the socket path. The daemon is never stopped;
// the socket and its directory are removed when the process ends through exit().
std::string startInProcessDaemon(const std::string& directoryPrefix);

}  // namespace sim
