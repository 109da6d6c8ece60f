// One connected client of the daemon. Runs on the event loop's thread only.
#pragma once

#include "wire/message.h"
#include "wire/unix_socket.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace sim {

class EventLoop;

// The unsent output of every session together, which the daemon keeps under a bound of its own.
struct PendingOutput {
    std::size_t bytes = 0;
};
// The bytes of unfinished incoming messages of every session together, likewise bounded.
struct PendingInput {
    std::size_t bytes = 0;
};

class Session : public std::enable_shared_from_this<Session> {
  public:
    using MessageHandler = std::function<void(Session&, wire::Message&)>;
    using CloseHandler = std::function<void(Session&)>;
    // Called after a read left more of an unfinished message buffered than before.
    using InputHandler = std::function<void()>;

    // The room of the output kept once everything is sent: IO cycles and replies of every day
    // fit in it, and a client that once read a megabyte reply does not hold a megabyte idle.
    static constexpr std::size_t retainedOutputBytes = 64 * 1024;

    Session(EventLoop& loop, int fd, std::uint64_t id, wire::PeerCredentials peer,
            PendingOutput& allOutput, PendingInput& allInput, MessageHandler onMessage,
            CloseHandler onClose, InputHandler onInputGrew);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void start();
    // Queues a message. Returns false when it was dropped (droppable and the client is behind,
    // or the daemon's output is full) or the session is closed. A message that does not fit in
    // the client's output bound closes the client. The close handler may run inside this call.
    bool send(const wire::Message& message, bool droppable = false);
    // The same with a message already encoded.
    bool sendEncoded(std::string_view bytes, bool droppable = false);
    // Closes the connection; the close handler runs once. `why`, when given, goes to the
    // daemon's standard error with the client's id and name.
    void close(const std::string& why = {});

    std::uint64_t id() const { return id_; }
    pid_t pid() const { return peer_.pid; }
    bool isOpen() const { return fd_ >= 0; }
    std::size_t pendingOutputBytes() const { return output_.size() - sent_; }
    std::size_t pendingInputBytes() const { return countedInput_; }

    // Set by the hello exchange.
    bool introduced = false;
    std::string role = "unknown";
    std::string name;

  private:
    void onEvents(std::uint32_t events);
    void readAvailable();
    void readChunks();
    void flush();
    bool mayQueue(bool droppable) const;
    bool queued(std::size_t bytes);
    void forgetOutput();
    // Brings this session's share of all unfinished input in line with its decoder.
    void countInput();

    EventLoop& loop_;
    int fd_;
    std::uint64_t id_;
    wire::PeerCredentials peer_;
    PendingOutput& allOutput_;
    PendingInput& allInput_;
    std::size_t countedInput_ = 0;
    MessageHandler onMessage_;
    CloseHandler onClose_;
    InputHandler onInputGrew_;
    wire::Decoder decoder_;
    // output_[sent_..] is still to be sent; the sent prefix is dropped once it dominates, so a
    // slow reader costs no quadratic copying.
    std::string output_;
    std::size_t sent_ = 0;
    bool wantsWrite_ = false;
};

}  // namespace sim
