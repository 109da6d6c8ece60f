/*
 * Carries one request at a time to the daemon over a Unix socket and blocks until its reply
 * arrives. The constructor connects and sends the hello through the same call() that later
 * requests use. Bytes received go into a decoder that outlives the single call, so a message split
 * over several reads is put together there.
 */
#include "channel.h"
#include "wire/protocol.h"

#include "wire/unix_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace sim {

Channel::Channel(const std::string& socketPath, const std::string& role, const std::string& name,
                 std::chrono::milliseconds timeout)
    : socketPath_(socketPath), timeout_(timeout) {
    std::string error;
    fd_ = wire::connectToDaemon(socketPath, error);
    if (fd_ < 0) {
        throw std::runtime_error("no simulator answers at " + socketPath + " (" + error + ")");
    }
    call(wire::helloOp, {{wire::hello::role, role}, {wire::hello::name, name}});
}

Channel::~Channel() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

Reply Channel::call(const std::string& op, nlohmann::json args) {
    // Ids count up from 1, which the hello takes, so the first command goes out as 2 and a reply
    // is matched to its own request.
    const std::int64_t id = nextId_++;
    const std::string bytes =
        wire::encode(wire::Message{{{"id", id}, {"op", op}, {"args", std::move(args)}}, {}});
    // Refused here with the limit named, rather than by the daemon closing the connection.
    if (bytes.size() > wire::prefixBytes + wire::maxMessageBytes) {
        throw std::runtime_error("the request takes " + std::to_string(bytes.size()) +
                                 " bytes, over the limit of a message (" +
                                 std::to_string(wire::maxMessageBytes) + " bytes)");
    }
    // Measures the encoded text behind its length prefix, which is not JSON.
    const std::size_t depth = wire::jsonDepth(std::string_view(bytes).substr(wire::prefixBytes));
    if (depth > wire::limits::maxJsonDepth) {
        throw std::runtime_error("the request nests " + std::to_string(depth) +
                                 " levels deep, over the limit of " +
                                 std::to_string(wire::limits::maxJsonDepth));
    }
    if (!wire::sendAll(fd_, bytes.data(), bytes.size())) {
        throw std::runtime_error("the simulator at " + socketPath_ + " closed the connection");
    }
    // One deadline for the whole wait: events that arrive meanwhile do not extend it.
    const auto deadline = std::chrono::steady_clock::now() + timeout_;
    for (;;) {
        wire::Message message;
        // The decoder is emptied before the socket is polled, since one read may bring several
        // messages. Polling first could wait for bytes that never come while the reply already
        // lies in the decoder.
        const auto result = decoder_.next(message);
        if (result == wire::Decoder::Result::malformed) {
            throw std::runtime_error("the simulator at " + socketPath_ + " sent " +
                                     decoder_.error());
        }
        if (result == wire::Decoder::Result::message) {
            const auto& header = message.header;
            if (header.contains("id") && header["id"] == id) {
                return Reply{header.value("status", 0), header.value("result", nlohmann::json()),
                             std::move(message.body)};
            }
            continue;  // an event, or a reply to nobody
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The cast drops fractions, so 0.9 ms left counts as 0 and ends the wait. It also keeps a
        // negative number from poll, which would take it as no timeout at all.
        if (left.count() <= 0) {
            throw std::runtime_error("no reply from the simulator at " + socketPath_);
        }
        pollfd waiting{fd_, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            continue;  // the deadline check above ends the wait
        }
        char buffer[wire::readChunkBytes];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        // Zero means that the daemon closed its end; errors other than an interrupted read are
        // reported the same way.
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            throw std::runtime_error("the simulator at " + socketPath_ + " closed the connection");
        }
        decoder_.feed(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace sim
