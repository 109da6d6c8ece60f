// A blocking request/reply connection to the daemon, for the control tool. The platform layer
// of the tools has its own client, which also receives events.
#pragma once

#include "wire/message.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace sim {

struct Reply {
    std::int32_t status = 0;
    nlohmann::json result;
    std::string body;
};

class Channel {
  public:
    // Connects and introduces itself; throws std::runtime_error naming the socket on failure.
    Channel(const std::string& socketPath, const std::string& role, const std::string& name,
            std::chrono::milliseconds timeout = std::chrono::seconds(10));
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Sends a request and waits for its reply, skipping events. Throws on a broken connection
    // or when no reply comes within the timeout.
    Reply call(const std::string& op, nlohmann::json args = nlohmann::json::object());

  private:
    std::string socketPath_;
    std::chrono::milliseconds timeout_;
    int fd_ = -1;
    std::int64_t nextId_ = 1;
    wire::Decoder decoder_;
};

}  // namespace sim
