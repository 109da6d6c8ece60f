// Timer sources: a schedule kept on the timer thread, delivered through SourceCore. The leeway
// is taken but not used: every timer fires as close to its deadline as the clock allows.
#include "dispatch/source_core.h"
#include "dispatch/timer_thread.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace dispatch {
namespace detail {
namespace {

Time addSaturating(Time a, std::uint64_t b) {
    return b >= timeForever - a ? timeForever : a + b;
}

// The deadline after `fired` on the grid start + n * interval. When the timer thread is late by
// an interval or more, the missed deadlines are skipped rather than fired in a burst, and the
// schedule stays on the grid instead of drifting by the delay.
Time nextDeadline(Time fired, std::uint64_t interval, Time now) {
    const Time next = addSaturating(fired, interval);
    if (next > now || next == timeForever) {
        return next;
    }
    const std::uint64_t missed = (now - fired) / interval;
    if (missed >= (timeForever - fired) / interval) {
        return timeForever;
    }
    return addSaturating(fired, (missed + 1) * interval);
}

class TimerSourceImpl final : public TimerSource,
                              public std::enable_shared_from_this<TimerSourceImpl> {
  public:
    explicit TimerSourceImpl(QueuePtr queue)
        : core_(std::make_shared<SourceCore>(std::move(queue))) {}

    void setEventHandler(std::function<void()> handler) override {
        core_->setHandler(std::move(handler));
    }

    void resume() override {
        if (!core_->resume()) {
            return;
        }
        std::lock_guard lock(mutex_);
        resumed_ = true;
        // A cancel() that ran since core_->resume() has found nothing to disarm; arming now
        // would leave a schedule nobody removes.
        if (!core_->isCancelled()) {
            arm(start_);
        }
    }

    void cancel() override {
        if (!core_->cancel()) {
            return;
        }
        std::function<void()> removed;
        std::lock_guard lock(mutex_);
        removed = disarm();
    }

    bool isCancelled() const override { return core_->isCancelled(); }

    void setTimer(Time start, std::uint64_t intervalNanoseconds,
                  std::uint64_t /*leewayNanoseconds*/) override {
        std::function<void()> removed;
        std::lock_guard lock(mutex_);
        start_ = start == timeNow ? uptimeNanoseconds() : start;
        interval_ = intervalNanoseconds;
        if (resumed_ && !core_->isCancelled()) {
            removed = disarm();
            arm(start_);
        }
    }

  private:
    // Both with mutex_ held. The timer thread's entry holds a reference to the source, so a
    // resumed timer keeps firing when its creator lets go of it, until it is cancelled.
    void arm(Time deadline) {
        if (deadline == timeForever) {
            return;
        }
        const std::uint64_t generation = ++generation_;
        armed_ = TimerThread::shared().schedule(deadline,
                                                [self = shared_from_this(), generation, deadline] {
                                                    self->fire(generation, deadline);
                                                });
    }

    // Returns the removed entry for the caller to destroy once mutex_ is released.
    std::function<void()> disarm() {
        std::function<void()> removed;
        if (armed_) {
            removed = TimerThread::shared().cancel(*armed_);
            armed_.reset();
        }
        ++generation_;
        return removed;
    }

    // On the timer thread, at the deadline of the schedule armed as `generation`.
    void fire(std::uint64_t generation, Time deadline) {
        {
            std::lock_guard lock(mutex_);
            // A deadline that was replaced or removed while the callback was about to run.
            if (generation != generation_ || core_->isCancelled()) {
                return;
            }
            armed_.reset();
            if (interval_ > 0) {
                arm(nextDeadline(deadline, interval_, uptimeNanoseconds()));
            }
        }
        core_->deliver();
    }

    const std::shared_ptr<SourceCore> core_;
    std::mutex mutex_;
    Time start_ = timeForever;
    std::uint64_t interval_ = 0;
    bool resumed_ = false;
    std::optional<TimerKey> armed_;
    std::uint64_t generation_ = 0;
};

}  // namespace
}  // namespace detail

TimerSourcePtr makeTimerSource(const QueuePtr& queue) {
    return std::make_shared<detail::TimerSourceImpl>(queue);
}

}  // namespace dispatch
