#include "event_loop.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <stdexcept>
#include <system_error>

namespace sim {

EventLoop::EventLoop() : epollFd_(::epoll_create1(EPOLL_CLOEXEC)) {
    if (epollFd_ < 0) {
        throw std::system_error(errno, std::generic_category(), "epoll_create1");
    }
}

EventLoop::~EventLoop() { ::close(epollFd_); }

void EventLoop::watch(int fd, std::uint32_t events, IoHandler handler) {
    epoll_event event{};
    event.events = events;
    event.data.fd = fd;
    if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event) != 0) {
        throw std::system_error(errno, std::generic_category(), "epoll_ctl add");
    }
    handlers_[fd] = std::make_shared<IoHandler>(std::move(handler));
}

void EventLoop::modify(int fd, std::uint32_t events) {
    epoll_event event{};
    event.events = events;
    event.data.fd = fd;
    ::epoll_ctl(epollFd_, EPOLL_CTL_MOD, fd, &event);
}

void EventLoop::unwatch(int fd) {
    ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
    handlers_.erase(fd);
}

EventLoop::TimerId EventLoop::at(Clock::time_point when, std::function<void()> task) {
    const TimerId id = nextTimerId_++;
    timers_.push(Timer{when, id});
    timerTasks_.emplace(id, std::move(task));
    return id;
}

void EventLoop::cancel(TimerId id) { timerTasks_.erase(id); }

int EventLoop::nextTimeoutMilliseconds() const {
    // Cancelled timers stay in the heap until they come due; they only cost a wake-up.
    if (timers_.empty()) {
        return -1;
    }
    const auto wait = timers_.top().when - Clock::now();
    if (wait <= Clock::duration::zero()) {
        return 0;
    }
    // Round up: waking a little late is harmless, waking early spins.
    const auto milliseconds =
        std::chrono::ceil<std::chrono::milliseconds>(wait).count();
    return milliseconds > INT_MAX ? INT_MAX : static_cast<int>(milliseconds);
}

void EventLoop::runDueTimers() {
    const auto now = Clock::now();
    while (!timers_.empty() && timers_.top().when <= now) {
        const TimerId id = timers_.top().id;
        timers_.pop();
        auto task = timerTasks_.find(id);
        if (task == timerTasks_.end()) {
            continue;
        }
        auto function = std::move(task->second);
        timerTasks_.erase(task);
        function();
    }
}

void EventLoop::run() {
    running_ = true;
    epoll_event events[64];
    while (running_) {
        const int count = ::epoll_wait(epollFd_, events, 64, nextTimeoutMilliseconds());
        if (count < 0 && errno != EINTR) {
            throw std::system_error(errno, std::generic_category(), "epoll_wait");
        }
        for (int i = 0; i < count && running_; ++i) {
            auto found = handlers_.find(events[i].data.fd);
            if (found == handlers_.end()) {
                continue;  // unwatched by an earlier handler of this round
            }
            auto handler = found->second;  // keeps it alive if the handler unwatches itself
            (*handler)(events[i].events);
        }
        runDueTimers();
    }
}

}  // namespace sim
