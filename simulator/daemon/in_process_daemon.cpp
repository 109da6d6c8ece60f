#include "in_process_daemon.h"

#include "daemon.h"
#include "services.h"
#include "wire/unix_socket.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace sim {
namespace {

// What a daemon of this process left in the file system: removed when the process ends through
// exit() (a test program returning from main), never by a child forked from it (a death test),
// whose parent still serves the socket.
struct SocketPlace {
    std::string directory;
    std::string socket;
    pid_t owner = 0;
};

std::vector<SocketPlace>& socketPlaces() {
    static auto* places = new std::vector<SocketPlace>();  // read at exit, so never destroyed
    return *places;
}

void removeSocketPlaces() {
    for (const SocketPlace& place : socketPlaces()) {
        if (place.owner == ::getpid()) {
            ::unlink(place.socket.c_str());
            ::rmdir(place.directory.c_str());
        }
    }
}

}  // namespace

std::string startInProcessDaemon(const std::string& directoryPrefix) {
    std::string pattern = "/tmp/" + directoryPrefix + "-XXXXXX";
    const char* directory = ::mkdtemp(pattern.data());  // mode 0700
    if (directory == nullptr) {
        throw std::runtime_error("cannot create a directory for the daemon's socket");
    }
    const std::string socketPath = std::string(directory) + "/sim.sock";
    if (socketPlaces().empty()) {
        std::atexit(removeSocketPlaces);
    }
    socketPlaces().push_back({directory, socketPath, ::getpid()});
    ::setenv(wire::socketEnvironmentVariable, socketPath.c_str(), 1);
    std::promise<void> listening;
    auto ready = listening.get_future();
    // The daemon is built on its own thread, which it then serves for the rest of the process:
    // it blocks SIGTERM and SIGINT in the thread that builds it, not in the caller's.
    std::thread([&listening, socketPath] {
        auto* daemon = new Daemon(socketPath, World());  // never destroyed: serves until exit
        registerAllServices(*daemon);
        listening.set_value();
        daemon->run();
    }).detach();
    ready.wait();
    return socketPath;
}

}  // namespace sim
