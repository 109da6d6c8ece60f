#include "dispatch/timer_thread.h"

#include "dispatch/dispatch_time.h"
#include "dispatch/thread_spawn.h"

#include <utility>

namespace dispatch::detail {

TimerThread& TimerThread::shared() {
    // Leaked on purpose: exit() must not destroy the deadline map while the timer thread is
    // waiting on it or another thread is scheduling.
    static TimerThread* const timers = new TimerThread();
    return *timers;
}

TimerKey TimerThread::schedule(Time deadline, std::function<void()> callback) {
    bool earliest = false;
    TimerKey key;
    {
        std::lock_guard lock(mutex_);
        if (!started_) {
            started_ = true;
            platform::spawnQuietThread([this] { serve(); }, "dispatch.timer").detach();
        }
        key = TimerKey{deadline, nextId_++};
        pending_.emplace(key, std::move(callback));
        earliest = pending_.begin()->first.id == key.id;
    }
    // Only a new earliest deadline shortens the timer thread's current wait.
    if (earliest) {
        changed_.notify_one();
    }
    return key;
}

std::function<void()> TimerThread::cancel(const TimerKey& key) {
    std::lock_guard lock(mutex_);
    auto entry = pending_.find(key);
    if (entry == pending_.end()) {
        return {};
    }
    std::function<void()> callback = std::move(entry->second);
    pending_.erase(entry);
    // A wait that ends at the removed deadline finds nothing due and simply waits again.
    return callback;
}

void TimerThread::serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (pending_.empty()) {
            changed_.wait(lock);
            continue;
        }
        auto first = pending_.begin();
        if (first->first.deadline > uptimeNanoseconds()) {
            changed_.wait_until(lock, steadyTimePoint(first->first.deadline));
            continue;
        }
        std::function<void()> callback = std::move(first->second);
        pending_.erase(first);
        // Unlocked, so that the callback can schedule its next deadline.
        lock.unlock();
        callback();
        callback = nullptr;
        lock.lock();
    }
}

}  // namespace dispatch::detail
