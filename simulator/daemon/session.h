// One connected client of the daemon. Runs on the event loop's thread only.
#pragma once

#include "wire/message.h"
#include "wire/unix_socket.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace sim {

class EventLoop;

class Session : public std::enable_shared_from_this<Session> {
  public:
    // A client that stops reading may hold at most this much unsent output; past it, events
    // that can be dropped are dropped, and a reply that does not fit closes the client.
    static constexpr std::size_t maxPendingOutputBytes = 8u << 20;
    static constexpr std::size_t droppableEventLimitBytes = 256u << 10;

    using MessageHandler = std::function<void(Session&, wire::Message&)>;
    using CloseHandler = std::function<void(Session&)>;

    Session(EventLoop& loop, int fd, std::uint64_t id, wire::PeerCredentials peer,
            MessageHandler onMessage, CloseHandler onClose);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void start();
    // Queues a message. Returns false when it was dropped (droppable and the client is behind)
    // or the session is closed.
    bool send(const wire::Message& message, bool droppable = false);
    // Closes the connection; the close handler runs once.
    void close();

    std::uint64_t id() const { return id_; }
    pid_t pid() const { return peer_.pid; }
    bool isOpen() const { return fd_ >= 0; }

    // Set by the hello exchange.
    std::string role = "unknown";
    std::string name;

  private:
    void onEvents(std::uint32_t events);
    void readAvailable();
    void flush();

    EventLoop& loop_;
    int fd_;
    std::uint64_t id_;
    wire::PeerCredentials peer_;
    MessageHandler onMessage_;
    CloseHandler onClose_;
    wire::Decoder decoder_;
    std::string output_;
    bool wantsWrite_ = false;
};

}  // namespace sim
