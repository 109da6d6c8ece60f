#include "session.h"

#include "event_loop.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace sim {

Session::Session(EventLoop& loop, int fd, std::uint64_t id, wire::PeerCredentials peer,
                 MessageHandler onMessage, CloseHandler onClose)
    : loop_(loop),
      fd_(fd),
      id_(id),
      peer_(peer),
      onMessage_(std::move(onMessage)),
      onClose_(std::move(onClose)) {}

Session::~Session() {
    if (fd_ >= 0) {
        loop_.unwatch(fd_);
        ::close(fd_);
    }
}

void Session::start() {
    std::weak_ptr<Session> weak = shared_from_this();
    loop_.watch(fd_, EPOLLIN | EPOLLRDHUP, [weak](std::uint32_t events) {
        if (auto self = weak.lock()) {
            self->onEvents(events);
        }
    });
}

void Session::onEvents(std::uint32_t events) {
    auto keepAlive = shared_from_this();
    if ((events & EPOLLOUT) != 0) {
        flush();
    }
    if (fd_ >= 0 && (events & (EPOLLIN | EPOLLHUP | EPOLLERR | EPOLLRDHUP)) != 0) {
        readAvailable();
    }
}

void Session::readAvailable() {
    char buffer[64 * 1024];
    for (;;) {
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
                    close();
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

bool Session::send(const wire::Message& message, bool droppable) {
    if (fd_ < 0) {
        return false;
    }
    if (droppable && output_.size() > droppableEventLimitBytes) {
        return false;
    }
    wire::encode(message, output_);
    if (output_.size() > maxPendingOutputBytes) {
        close();
        return false;
    }
    if (!wantsWrite_) {
        flush();
    }
    return true;
}

void Session::flush() {
    std::size_t done = 0;
    while (done < output_.size()) {
        const ssize_t n =
            ::send(fd_, output_.data() + done, output_.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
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
    output_.erase(0, done);
    const bool pending = !output_.empty();
    if (pending != wantsWrite_) {
        wantsWrite_ = pending;
        loop_.modify(fd_, EPOLLIN | EPOLLRDHUP | (pending ? EPOLLOUT : 0u));
    }
}

void Session::close() {
    if (fd_ < 0) {
        return;
    }
    loop_.unwatch(fd_);
    ::close(fd_);
    fd_ = -1;
    output_.clear();
    if (onClose_) {
        auto handler = std::move(onClose_);
        onClose_ = nullptr;
        handler(*this);
    }
}

}  // namespace sim
