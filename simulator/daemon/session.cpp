/*
 * Carries wire messages between one client's socket and the daemon without blocking the event
 * loop. Bytes that arrive go through the decoder to onMessage_; replies gather in output_, and
 * flush() sends what the socket takes and asks for EPOLLOUT while some is left. Each change also
 * adjusts the output and input totals shared by all sessions. A handler or a failed write may
 * close the session in mid-call, so callers test fd_, which is -1 once closed.
 */
#include "session.h"

#include "daemon/limits.h"
#include "event_loop.h"
#include "log_text.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

namespace sim {
namespace {

// Reads at most this many chunks per wake-up, so that a client that never stops writing cannot
// keep the loop from everyone else; epoll reports the rest on the next round.
constexpr int maxReadsPerWakeUp = 16;

}  // namespace

// The session owns `fd` from here on, and both totals must outlive it. Watching is left to
// start(), since shared_from_this() works only once a shared_ptr owns the object.
Session::Session(EventLoop& loop, int fd, std::uint64_t id, wire::PeerCredentials peer,
                 PendingOutput& allOutput, PendingInput& allInput, MessageHandler onMessage,
                 CloseHandler onClose, InputHandler onInputGrew)
    : loop_(loop),
      fd_(fd),
      id_(id),
      peer_(peer),
      allOutput_(allOutput),
      allInput_(allInput),
      onMessage_(std::move(onMessage)),
      onClose_(std::move(onClose)),
      onInputGrew_(std::move(onInputGrew)) {}

// Gives back this session's share of both totals, but does not run the close handler, unlike
// close().
Session::~Session() {
    if (fd_ >= 0) {
        loop_.unwatch(fd_);
        ::close(fd_);
    }
    forgetOutput();
    allInput_.bytes -= countedInput_;
}

void Session::start() {
    // The loop's callback holds a weak pointer, so the watch alone does not keep a session alive.
    std::weak_ptr<Session> weak = shared_from_this();
    loop_.watch(fd_, EPOLLIN | EPOLLRDHUP, [weak](std::uint32_t events) {
        if (auto self = weak.lock()) {
            self->onEvents(events);
        }
    });
}

void Session::onEvents(std::uint32_t events) {
    // The close handler may drop the last outside reference; this one keeps the members valid
    // until the call returns.
    auto keepAlive = shared_from_this();
    if ((events & EPOLLOUT) != 0) {
        flush();
    }
    if (fd_ >= 0 && (events & (EPOLLIN | EPOLLHUP | EPOLLERR | EPOLLRDHUP)) != 0) {
        readAvailable();
    }
}

void Session::countInput() {
    const std::size_t now = fd_ >= 0 ? decoder_.buffered() : 0;
    // Replaces the old share with the new: with 500 in total, 100 of them counted here and 300 now
    // buffered, the total becomes 700.
    allInput_.bytes = allInput_.bytes - countedInput_ + now;
    countedInput_ = now;
}

void Session::readAvailable() {
    auto keepAlive = shared_from_this();
    const std::size_t before = countedInput_;
    readChunks();
    countInput();
    if (countedInput_ > before && fd_ >= 0 && onInputGrew_) {
        onInputGrew_();
    }
}

void Session::readChunks() {
    char buffer[wire::readChunkBytes];
    for (int reads = 0; reads < maxReadsPerWakeUp; ++reads) {
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            decoder_.feed(buffer, static_cast<std::size_t>(n));
            wire::Message message;
            for (;;) {
                const auto result = decoder_.next(message);
                if (result == wire::Decoder::Result::needMore) {
                    break;
                }
                if (result == wire::Decoder::Result::malformed) {
                    close("it sent " + decoder_.error());
                    return;
                }
                onMessage_(*this, message);
                if (fd_ < 0) {
                    return;
                }
            }
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        }
        close();  // end of file or a real error
        return;
    }
}

bool Session::mayQueue(bool droppable) const {
    if (fd_ < 0) {
        return false;
    }
    // Only droppable messages are refused here; others go on to the hard limit in queued().
    return !droppable || (pendingOutputBytes() <= limits::droppableEventLimitBytes &&
                          allOutput_.bytes <= limits::maxPendingOutputBytesTotal);
}

bool Session::queued(std::size_t bytes) {
    allOutput_.bytes += bytes;
    // The new bytes count before flush() has tried to send them, so a single message over the
    // limit closes the client even when its socket is idle.
    if (pendingOutputBytes() > limits::maxPendingOutputBytesPerClient) {
        close("it left " + std::to_string(pendingOutputBytes()) +
              " bytes of output unread, over the limit of " +
              std::to_string(limits::maxPendingOutputBytesPerClient));
        return false;
    }
    // While wantsWrite_ is set the socket was full, and EPOLLOUT will bring flush() back.
    if (!wantsWrite_) {
        flush();
    }
    return fd_ >= 0;
}

bool Session::send(const wire::Message& message, bool droppable) {
    if (!mayQueue(droppable)) {
        return false;
    }
    const std::size_t before = output_.size();
    wire::encode(message, output_);
    return queued(output_.size() - before);
}

bool Session::sendEncoded(std::string_view bytes, bool droppable) {
    if (!mayQueue(droppable)) {
        return false;
    }
    output_.append(bytes);
    return queued(bytes.size());
}

void Session::flush() {
    while (sent_ < output_.size()) {
        const ssize_t n = ::send(fd_, output_.data() + sent_, output_.size() - sent_,
                                 MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            sent_ += static_cast<std::size_t>(n);
            allOutput_.bytes -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        }
        close();
        return;
    }
    if (sent_ == output_.size()) {
        // A large reply (a world, an inspection) leaves its room behind; an idle client keeps
        // only what its steady traffic needs.
        output_.clear();
        if (output_.capacity() > retainedOutputBytes) {
            output_.shrink_to_fit();
        }
        sent_ = 0;
    } else if (sent_ * 2 > output_.size()) {
        // With 600 of 1000 bytes sent the last 400 move to the front; at 500 sent nothing moves
        // yet.
        output_.erase(0, sent_);
        sent_ = 0;
    }
    const bool pending = !output_.empty();
    if (pending != wantsWrite_) {
        wantsWrite_ = pending;
        loop_.modify(fd_, EPOLLIN | EPOLLRDHUP | (pending ? EPOLLOUT : 0u));
    }
}

void Session::forgetOutput() {
    allOutput_.bytes -= pendingOutputBytes();
    output_.clear();
    output_.shrink_to_fit();
    sent_ = 0;
}

void Session::close(const std::string& why) {
    if (fd_ < 0) {
        return;
    }
    if (!why.empty()) {
        std::cerr << "tovrin-sim: closed client " << id_
                  << (name.empty() ? "" : " (" + loggable(name) + ")") << ": " << loggable(why)
                  << "\n";
    }
    // Unwatched before the descriptor is closed, because its number may be reused at once.
    loop_.unwatch(fd_);
    ::close(fd_);
    fd_ = -1;
    forgetOutput();
    decoder_ = wire::Decoder();
    countInput();
    if (onClose_) {
        // Moved out first, so that the handler runs at most once and its captures live until it
        // returns.
        auto handler = std::move(onClose_);
        onClose_ = nullptr;
        handler(*this);
    }
}

}  // namespace sim
