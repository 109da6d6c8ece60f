// A daemon with every service, driven by the test's own thread: clients are socket pairs whose
// daemon end it adopts, and the test turns the event loop itself, so that what a client does
// and when the daemon notices it are in the test's hands.
#pragma once

#include "daemon/daemon.h"
#include "wire/message.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sim_test {

class DaemonRig;

// The test's end of one client connection, speaking the wire format.
class RigClient {
  public:
    RigClient(DaemonRig& rig, int fd, std::uint64_t id) : rig_(rig), fd_(fd), id_(id) {}
    ~RigClient();
    RigClient(const RigClient&) = delete;
    RigClient& operator=(const RigClient&) = delete;

    int fd() const { return fd_; }
    std::uint64_t id() const { return id_; }
    // Sends a request and returns its id without waiting.
    std::int64_t send(const std::string& op, nlohmann::json args = nlohmann::json::object());
    // Sends a request and turns the loop until its reply comes; fails the test after a while.
    // Returns {"status", "result"}.
    nlohmann::json call(const std::string& op, nlohmann::json args = nlohmann::json::object());
    // The same, with the reply's binary body (a property's value), which call() leaves out.
    struct Reply {
        std::int32_t status = -1;
        nlohmann::json result;
        std::string body;
    };
    Reply callForBody(const std::string& op, nlohmann::json args = nlohmann::json::object());
    // Takes what has arrived, without blocking: replies and events, in order. False once the
    // daemon has closed the connection.
    bool receive(std::vector<wire::Message>& out);

  private:
    DaemonRig& rig_;
    int fd_;
    std::uint64_t id_;
    std::int64_t nextId_ = 1;
    wire::Decoder decoder_;
    std::vector<wire::Message> early_;  // events that came before a reply
};

class DaemonRig {
  public:
    DaemonRig();
    ~DaemonRig();

    sim::Daemon& daemon() { return *daemon_; }
    // A client that has said hello with `role` and `name`.
    std::unique_ptr<RigClient> connect(const std::string& role, const std::string& name);
    // A client that has said nothing yet.
    std::unique_ptr<RigClient> connectSilently();
    // Turns the loop for `duration` of wall-clock time.
    void serve(std::chrono::milliseconds duration);
    // A control request answered with status 0; fails the test otherwise.
    nlohmann::json control(const std::string& op, nlohmann::json args = nlohmann::json::object());
    // The inspection's record of one client.
    nlohmann::json record(std::uint64_t client);

  private:
    std::string directory_;
    std::unique_ptr<sim::Daemon> daemon_;
    std::unique_ptr<RigClient> control_;
};

// A tap, a private aggregate device over it and `procs` running IO procs, made by `client`, whose
// cycles carry the targets from `firstTarget` up; the ids.
struct IoChain {
    std::uint32_t tap = 0;
    std::uint32_t device = 0;
    std::vector<std::uint32_t> procs;
};
IoChain startIo(RigClient& client, const std::string& uid, int procs = 1,
                std::uint64_t firstTarget = 100);

}  // namespace sim_test
