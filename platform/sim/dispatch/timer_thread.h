// The one thread that waits for deadlines: dispatch::after and timer sources use it.
#pragma once

#include "platform/dispatch.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <tuple>

namespace dispatch::detail {

// Names one scheduled callback; ordered by deadline, then by scheduling order.
struct TimerKey {
    Time deadline = timeForever;
    std::uint64_t id = 0;
    friend bool operator<(const TimerKey& a, const TimerKey& b) {
        return std::tie(a.deadline, a.id) < std::tie(b.deadline, b.id);
    }
};

// Keeps pending callbacks ordered by deadline and sleeps until the earliest one is due, so no
// thread polls the clock. Callbacks run on the timer thread itself, one after the other, and
// must only hand work on (post to a queue, re-arm); anything slow would delay every other timer.
class TimerThread {
  public:
    // The one timer thread of the process, started on first use and never destroyed.
    static TimerThread& shared();

    // Runs callback on the timer thread once the uptime clock reaches deadline (at once when it
    // has passed). Any thread, including the timer thread from inside a callback.
    TimerKey schedule(Time deadline, std::function<void()> callback);

    // Removes a scheduled callback that has not started. Returns it so the caller can destroy it
    // after releasing its own locks (its captures may hold the caller's object); returns an
    // empty function when the callback already ran or is running. Any thread.
    std::function<void()> cancel(const TimerKey& key);

    TimerThread(const TimerThread&) = delete;
    TimerThread& operator=(const TimerThread&) = delete;

  private:
    TimerThread() = default;
    ~TimerThread() = default;
    // The loop of the timer thread.
    void serve();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<TimerKey, std::function<void()>> pending_;
    std::uint64_t nextId_ = 0;
    bool started_ = false;
};

}  // namespace dispatch::detail
