// The platform layer's one connection to the simulated macOS (the tovrin-sim daemon).
//
// It is opened by the first platform call that needs the simulated system and lives until the
// process ends. When no daemon answers, the process ends right there with one line on standard
// error and status 1, the way a Mac program stops when a framework it needs is missing.
#pragma once

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace platform_sim {

struct SimReply {
    std::int32_t status = 0;
    nlohmann::json result;
    std::string body;
};

class SimClient {
public:
    // Runs on the receiver thread; must not block (post work to a queue instead).
    using EventHandler = std::function<void(const nlohmann::json& header, std::string body)>;

    // The process's client, connected on first use. Never destroyed: threads may still call it
    // while the process exits.
    static SimClient& shared();

    // Sends a request and blocks the calling thread until its reply arrives. Any thread.
    SimReply call(const std::string& op, nlohmann::json args = nlohmann::json::object(),
                  std::string body = {});

    // Events whose "target" member equals the returned id go to the handler until removed.
    std::uint64_t addEventHandler(EventHandler handler);
    void removeEventHandler(std::uint64_t target);

    const std::string& socketPath() const { return socketPath_; }

private:
    explicit SimClient(std::string socketPath);
    void connectOrExit();
    void receiveLoop();
    [[noreturn]] void lostDaemon(const std::string& reason) const;

    struct PendingCall {
        bool done = false;
        SimReply reply;
        std::condition_variable replied;  // one per call, so a reply wakes only its caller
    };

    std::string socketPath_;
    int fd_ = -1;
    std::mutex sendMutex_;
    std::mutex stateMutex_;
    std::int64_t nextId_ = 1;
    std::map<std::int64_t, std::shared_ptr<PendingCall>> pending_;
    std::uint64_t nextTarget_ = 1;
    std::map<std::uint64_t, std::shared_ptr<EventHandler>> handlers_;
};

}  // namespace platform_sim
