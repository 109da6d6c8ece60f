// The simulator daemon: accepts clients on a Unix socket, answers their requests from the
// world and the simulated services, and pushes events to them. Everything runs on the event
// loop's one thread.
#pragma once

#include "audio_load.h"
#include "event_loop.h"
#include "inspector.h"
#include "power_state.h"
#include "session.h"
#include "socket_directory.h"
#include "world/world.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sim {

class Daemon;

// One request, answerable now or later (a permission prompt answers after a delay). Replying
// to a client that has gone away does nothing.
struct Request {
    Daemon* daemon = nullptr;
    std::uint64_t client = 0;
    std::int64_t id = 0;
    std::string op;
    nlohmann::json args;
    std::string body;

    void reply(std::int32_t status, nlohmann::json result = nlohmann::json::object(),
               std::string replyBody = {}) const;
    void fail(std::int32_t status, const std::string& error) const {
        reply(status, {{"error", error}});
    }
};

class Daemon {
  public:
    using Handler = std::function<void(const Request&)>;
    using ClientGoneObserver = std::function<void(std::uint64_t client)>;
    // Called once a client has introduced itself (its pid is the kernel's, from the socket).
    using ClientReadyObserver =
        std::function<void(std::uint64_t client, pid_t pid, const std::string& role)>;

    // Creates the socket (mode 0600, in a directory only this user can enter) and starts
    // listening. Throws std::runtime_error with a readable reason when it cannot.
    Daemon(std::string socketPath, World world);
    ~Daemon();
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    // With logArguments the inspection's call log keeps each call's arguments, not only its
    // name (used for the audio server's calls, whose order and targets tests check).
    void handle(const std::string& op, Handler handler, bool logArguments = false) {
        handlers_[op] = std::move(handler);
        if (logArguments) {
            loggedWithArguments_[op] = true;
        }
    }
    // The operations with a handler, in order of their names.
    std::vector<std::string> operations() const;
    // Runs the handler registered for request.op, or answers that there is none. A handler
    // that throws (arguments of the wrong shape) answers the client with the reason.
    void dispatch(const Request& request);
    // Called once a client has gone, after the handler or timer that noticed it has returned:
    // a client that goes away while a service walks its objects (a write to it fails in the
    // middle of an IO tick) never has them taken away under the walk.
    void onClientGone(ClientGoneObserver observer) {
        goneObservers_.push_back(std::move(observer));
    }
    void onClientReady(ClientReadyObserver observer) {
        readyObservers_.push_back(std::move(observer));
    }

    // Serves until SIGTERM or SIGINT, then removes the socket.
    void run();

    // Serves a connected socket as a new client, as if it had been accepted; the daemon owns fd
    // from now on. Returns the client's id. For the accept path and in-process harnesses.
    std::uint64_t adoptClient(int fd, wire::PeerCredentials peer);
    // Clients whose connection is open, or closed but not yet released.
    std::size_t clientCount() const { return sessions_.size(); }
    // The process id the kernel gave for a client's socket; 0 for a client that is gone.
    pid_t clientPid(std::uint64_t client) const;
    // Unsent output of all clients together.
    std::size_t pendingOutputBytes() const { return pendingOutput_.bytes; }

    // Sends an event to one client; false when the client is gone or the event was dropped.
    bool sendEvent(std::uint64_t client, nlohmann::json header, std::string body = {},
                   bool droppable = false);
    void reply(std::uint64_t client, std::int64_t id, std::int32_t status, nlohmann::json result,
               std::string body);

    // Keeps a service that registered handlers alive as long as the daemon. Services are
    // destroyed before the rest of the daemon, after its clients were closed.
    void keepAlive(std::shared_ptr<void> service) { services_.push_back(std::move(service)); }

    EventLoop& loop() { return loop_; }
    World& world() { return world_; }
    Inspector& inspector() { return inspector_; }
    PowerState& power() { return power_; }
    AudioLoad& audioLoad() { return audioLoad_; }
    const std::string& socketPath() const { return socketPath_; }

  private:
    void acceptClients();
    void pauseAccepting(int error);
    void hello(Session& session, const Request& request);
    void onMessage(Session& session, wire::Message& message);
    void onClosed(Session& session);
    // Closes the clients with the most unsent output until all output fits its bound again.
    void shedOutput();
    // Closes the clients holding the most of an unfinished message until all such input fits its
    // bound again.
    void shedInput();
    void scheduleMemoryReturn();

    std::string socketPath_;
    World world_;
    EventLoop loop_;
    Inspector inspector_;
    PowerState power_;
    // Before the services, whose running audio holds shares of it.
    AudioLoad audioLoad_;
    ListeningSocket listening_;
    int signalFd_ = -1;
    bool acceptPaused_ = false;
    bool toldDescriptorShortage_ = false;
    PendingOutput pendingOutput_;
    PendingInput pendingInput_;
    bool memoryReturnScheduled_ = false;
    std::uint64_t nextClient_ = 1;
    std::map<std::uint64_t, std::shared_ptr<Session>> sessions_;
    std::map<std::string, Handler> handlers_;
    std::map<std::string, bool> loggedWithArguments_;
    std::vector<ClientGoneObserver> goneObservers_;
    std::vector<ClientReadyObserver> readyObservers_;
    std::vector<std::shared_ptr<void>> services_;  // last: destroyed first
};

}  // namespace sim
