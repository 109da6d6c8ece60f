// The daemon's single-threaded event loop: descriptors and timers, served by one thread with
// epoll. Every piece of the daemon's state is touched only on this thread, so none of it needs a
// lock; anything slow (a permission prompt that answers later, paced audio) is a timer, never a
// sleep.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <queue>
#include <vector>

namespace sim {

class EventLoop {
  public:
    // The monotonic clock, which is also the tools' host clock before the world's timebase.
    using Clock = std::chrono::steady_clock;
    using TimerId = std::uint64_t;
    // Called with the epoll event bits (EPOLLIN, EPOLLOUT, EPOLLHUP, EPOLLERR).
    using IoHandler = std::function<void(std::uint32_t events)>;

    // A moment of Clock as nanoseconds of the monotonic clock: what timers are armed with, and
    // what the simulated services stamp their audio with.
    static std::int64_t nanosecondsOf(Clock::time_point when) {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch())
            .count();
    }

    EventLoop();
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // Watches fd for the given events (EPOLLIN and/or EPOLLOUT). The loop does not own fd.
    void watch(int fd, std::uint32_t events, IoHandler handler);
    void modify(int fd, std::uint32_t events);
    void unwatch(int fd);

    // Runs `task` once at `when`. Timers due at the same moment run in the order they were set.
    TimerId at(Clock::time_point when, std::function<void()> task);
    TimerId after(Clock::duration delay, std::function<void()> task) {
        return at(Clock::now() + delay, std::move(task));
    }
    void cancel(TimerId id);
    // Timers the heap holds, cancelled ones not yet swept included.
    std::size_t timersHeld() const { return timers_.size(); }

    // Runs `task` once the handler or timer that is running now has returned, before any other
    // handler or timer. Work that would change what the running handler iterates over (closing
    // a client whose objects it walks) goes here. Tasks deferred by a deferred task run in the
    // same round.
    void defer(std::function<void()> task) { deferred_.push_back(std::move(task)); }

    // Serves descriptors and timers until stop() is called.
    void run();
    void stop() { running_ = false; }
    // Serves one round: the descriptors that are ready within `timeout` (zero: those ready now),
    // then the timers that are due. For harnesses that drive the loop themselves.
    void runOnce(std::chrono::milliseconds timeout);

  private:
    // Below this many timers in the heap, cancelled ones are left for their wake-up.
    static constexpr std::size_t minimumTimersToSweep = 64;
    struct Timer {
        Clock::time_point when;
        TimerId id;
        bool operator>(const Timer& other) const {
            return when != other.when ? when > other.when : id > other.id;
        }
    };
    void runDueTimers();
    void serveRound(int timeoutMs);
    void runDeferred();
    // Points the timer descriptor at the earliest pending timer; returns the epoll timeout
    // (0 when a timer is already due, -1 to wait for descriptors and the timer descriptor).
    int armTimerDescriptor();

    int epollFd_;
    // Timers wake the loop through a timer descriptor armed at an absolute time on the
    // monotonic clock, so that deadlines keep their sub-millisecond precision (paced audio
    // needs it) instead of being rounded to epoll's millisecond timeout.
    int timerFd_;
    Clock::time_point armedFor_ = Clock::time_point::max();
    bool running_ = false;
    std::map<int, std::shared_ptr<IoHandler>> handlers_;
    std::priority_queue<Timer, std::vector<Timer>, std::greater<>> timers_;
    std::map<TimerId, std::function<void()>> timerTasks_;
    std::vector<std::function<void()>> deferred_;
    TimerId nextTimerId_ = 1;
};

}  // namespace sim
