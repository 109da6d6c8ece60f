#include "event_loop.h"

#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace sim {

EventLoop::EventLoop()
    : epollFd_(::epoll_create1(EPOLL_CLOEXEC)),
      timerFd_(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) {
    // steady_clock is CLOCK_MONOTONIC with libstdc++ and libc++ on Linux, the clock the timer
    // descriptor is armed on.
    if (epollFd_ < 0 || timerFd_ < 0) {
        throw std::system_error(errno, std::generic_category(), "epoll_create1/timerfd_create");
    }
    watch(timerFd_, EPOLLIN, [this](std::uint32_t) {
        std::uint64_t expirations = 0;
        while (::read(timerFd_, &expirations, sizeof expirations) > 0) {
        }
        armedFor_ = Clock::time_point::max();  // the armed deadline has passed
    });
}

EventLoop::~EventLoop() {
    ::close(timerFd_);
    ::close(epollFd_);
}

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

void EventLoop::cancel(TimerId id) {
    timerTasks_.erase(id);
    // A cancelled timer stays in the heap until it comes due, which costs only a wake-up;
    // but a client that keeps moving a far-off timer (a prompt's delay) would grow the heap
    // without end. Once the cancelled outnumber the live, the heap keeps the live only.
    if (timers_.size() > minimumTimersToSweep && timers_.size() > 2 * timerTasks_.size()) {
        std::vector<Timer> live;
        live.reserve(timerTasks_.size());
        for (; !timers_.empty(); timers_.pop()) {
            if (timerTasks_.contains(timers_.top().id)) {
                live.push_back(timers_.top());
            }
        }
        timers_ = decltype(timers_)(std::greater<>(), std::move(live));
    }
}

int EventLoop::armTimerDescriptor() {
    // Cancelled timers may stay in the heap until they come due; they only cost a wake-up.
    if (timers_.empty()) {
        return -1;
    }
    const auto when = timers_.top().when;
    if (when <= Clock::now()) {
        return 0;
    }
    if (when != armedFor_) {
        const auto sinceEpoch = nanosecondsOf(when);
        itimerspec spec{};
        spec.it_value.tv_sec = static_cast<time_t>(sinceEpoch / 1'000'000'000);
        spec.it_value.tv_nsec = static_cast<long>(sinceEpoch % 1'000'000'000);
        if (::timerfd_settime(timerFd_, TFD_TIMER_ABSTIME, &spec, nullptr) != 0) {
            throw std::system_error(errno, std::generic_category(), "timerfd_settime");
        }
        armedFor_ = when;
    }
    return -1;
}

void EventLoop::runDeferred() {
    // Index-based: a task may defer more.
    for (std::size_t i = 0; i < deferred_.size(); ++i) {
        auto task = std::move(deferred_[i]);
        task();
    }
    deferred_.clear();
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
        runDeferred();
    }
}

void EventLoop::serveRound(int timeoutMs) {
    epoll_event events[64];
    const int count = ::epoll_wait(epollFd_, events, 64, timeoutMs);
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
        runDeferred();
    }
    runDeferred();  // deferred outside any handler (before the loop started)
    runDueTimers();
}

void EventLoop::run() {
    running_ = true;
    while (running_) {
        serveRound(armTimerDescriptor());
    }
}

void EventLoop::runOnce(std::chrono::milliseconds timeout) {
    running_ = true;
    const int armed = armTimerDescriptor();
    serveRound(armed == 0 ? 0 : static_cast<int>(timeout.count()));
    running_ = false;
}

}  // namespace sim
