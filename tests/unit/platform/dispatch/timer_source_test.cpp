// Timer sources: schedule, merging, serialised handlers and cancellation.
#include "dispatch_test_support.h"

#include <platform/dispatch.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace dispatch;
using dispatch_test::inMilliseconds;
using dispatch_test::millisecond;
using dispatch_test::patience;

void sleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Records when each handler run starts and whether two runs ever overlapped.
class HandlerLog {
  public:
    void enter() {
        if (inside_.fetch_add(1) != 0) {
            overlapped_ = true;
        }
        {
            std::lock_guard lock(mutex_);
            starts_.push_back(uptimeNanoseconds());
        }
        started_->signal();
    }
    void leave() { inside_.fetch_sub(1); }

    // Waits until `count` more runs have started; false when they do not come in time.
    bool waitForRuns(int count) {
        for (int i = 0; i < count; ++i) {
            if (!started_->wait(patience())) {
                return false;
            }
        }
        return true;
    }

    // After cancel(), waits for a handler that was already running to return. No handler
    // starts after cancel() returns, so once idle the log stays as it is.
    void waitUntilIdle() const {
        const std::uint64_t giveUp = patience();
        while (inside_.load() != 0 && uptimeNanoseconds() < giveUp) {
            sleepMs(1);
        }
    }

    std::vector<std::uint64_t> starts() const {
        std::lock_guard lock(mutex_);
        return starts_;
    }
    std::size_t startsAtOrAfter(std::uint64_t when) const {
        std::size_t count = 0;
        for (std::uint64_t start : starts()) {
            count += start >= when ? 1 : 0;
        }
        return count;
    }
    bool overlapped() const { return overlapped_; }

  private:
    mutable std::mutex mutex_;
    std::vector<std::uint64_t> starts_;
    std::atomic<int> inside_{0};
    std::atomic<bool> overlapped_{false};
    SemaphorePtr started_ = makeSemaphore(0);
};

// The number of grid deadlines start + n * interval in [start, end].
std::size_t deadlinesUpTo(Time start, std::uint64_t interval, std::uint64_t end) {
    return end < start ? 0 : static_cast<std::size_t>((end - start) / interval) + 1;
}

struct RepeatCase {
    const char* name;
    bool serialTarget;
    int intervalMs;
    int handlerMs;  // longer than the interval: fires arrive while the handler runs
    int runs;       // how many runs the case waits for
    friend std::ostream& operator<<(std::ostream& os, const RepeatCase& c) { return os << c.name; }
};

class RepeatingTimer : public testing::TestWithParam<RepeatCase> {};

TEST_P(RepeatingTimer, FiresOnTheGridOneHandlerAtATime) {
    const RepeatCase& c = GetParam();
    auto target =
        c.serialTarget ? makeSerialQueue("com.tovrin.test.timer") : globalQueue(Qos::defaultQos);
    const auto interval = static_cast<std::uint64_t>(c.intervalMs * millisecond);
    HandlerLog log;
    auto timer = makeTimerSource(target);
    timer->setEventHandler([&log, &c] {
        log.enter();
        sleepMs(c.handlerMs);
        log.leave();
    });
    const Time start = inMilliseconds(c.intervalMs);
    timer->setTimer(start, interval, 0);
    timer->resume();
    ASSERT_TRUE(log.waitForRuns(c.runs)) << "the timer did not repeat";
    timer->cancel();
    const std::uint64_t cancelledAt = uptimeNanoseconds();
    log.waitUntilIdle();

    const auto starts = log.starts();
    EXPECT_FALSE(log.overlapped());
    // Each run answers at least one deadline of its own, so there are never more runs than
    // deadlines, and run k cannot start before deadline k.
    EXPECT_LE(starts.size(), deadlinesUpTo(start, interval, cancelledAt));
    for (std::size_t k = 0; k < starts.size(); ++k) {
        EXPECT_GE(starts[k], start + k * interval) << "run " << k << " came early";
    }
    // A timer that measured each interval from the end of the previous handler would slide off
    // the grid by the handler's time at every run, spreading the runs over the whole interval:
    // with a handler of 3/5 of the interval, only 3 runs in 5 would start in the first half of
    // an interval. On the grid, a run starts late only by the machine's latency, so all but a
    // loaded machine's few stragglers start in the first half.
    if (c.handlerMs < c.intervalMs) {
        std::size_t onGrid = 0;
        for (std::uint64_t s : starts) {
            onGrid += (s - start) % interval < interval / 2 ? 1 : 0;
        }
        EXPECT_GE(onGrid * 4, starts.size() * 3) << "the schedule drifted off its grid";
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, RepeatingTimer,
                         testing::Values(RepeatCase{"SerialQueue", true, 40, 0, 8},
                                         RepeatCase{"GlobalQueue", false, 40, 0, 8},
                                         RepeatCase{"SerialQueueBusyHandler", true, 40, 24, 10},
                                         RepeatCase{"GlobalQueueHandlerSlowerThanInterval", false,
                                                    10, 25, 8}),
                         dispatch_test::CaseName());

TEST(TimerSource, OneShotFiresOnceNotBeforeStart) {
    HandlerLog log;
    auto queue = makeSerialQueue("com.tovrin.test.one-shot");
    auto timer = makeTimerSource(queue);
    timer->setEventHandler([&log] {
        log.enter();
        log.leave();
    });
    const Time start = inMilliseconds(30);
    timer->setTimer(start, 0, 0);
    timer->resume();
    ASSERT_TRUE(log.waitForRuns(1));
    // A repeat would be due at once (interval 0): it would have run before this later item.
    sleepMs(50);
    sync(queue, [] {});
    timer->cancel();
    const auto starts = log.starts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_GE(starts[0], start);
}

// A handler that overruns many intervals is followed by at most one catch-up run, then the
// timer goes on at its usual pace instead of firing every missed deadline in a burst.
TEST(TimerSource, DoesNotBurstAfterASlowHandler) {
    constexpr int intervalMs = 10;
    const auto interval = static_cast<std::uint64_t>(intervalMs * millisecond);
    HandlerLog log;
    auto slowDone = makeSemaphore(0);
    std::atomic<std::uint64_t> slowEnd{0};
    bool first = true;  // touched only by the handler, which never overlaps itself
    auto timer = makeTimerSource(makeSerialQueue("com.tovrin.test.slow-handler"));
    timer->setEventHandler([&] {
        log.enter();
        if (first) {
            first = false;
            sleepMs(20 * intervalMs);
            slowEnd = uptimeNanoseconds();
            slowDone->signal();
        }
        log.leave();
    });
    timer->setTimer(inMilliseconds(intervalMs), interval, 0);
    timer->resume();
    ASSERT_TRUE(slowDone->wait(patience()));
    // Runs of a burst would come at once, before the timer's next deadlines.
    ASSERT_TRUE(log.waitForRuns(1 + 5)) << "the timer stopped after the slow handler";
    timer->cancel();
    const std::uint64_t cancelledAt = uptimeNanoseconds();
    log.waitUntilIdle();

    const std::size_t afterSlow = log.startsAtOrAfter(slowEnd);
    // One catch-up run plus one per deadline after the slow handler returned.
    EXPECT_LE(afterSlow, 1 + deadlinesUpTo(slowEnd, interval, cancelledAt));
    EXPECT_FALSE(log.overlapped());
}

// While the target queue is busy, fires merge into the one handler run that is already queued.
TEST(TimerSource, MergesFiresWhileTheHandlerIsQueued) {
    constexpr int intervalMs = 5;
    const auto interval = static_cast<std::uint64_t>(intervalMs * millisecond);
    auto queue = makeSerialQueue("com.tovrin.test.merge");
    auto gate = makeSemaphore(0);
    async(queue, [gate] { gate->wait(timeForever); });
    HandlerLog log;
    auto timer = makeTimerSource(queue);
    timer->setEventHandler([&log] {
        log.enter();
        log.leave();
    });
    timer->setTimer(timeNow, interval, 0);
    timer->resume();
    sleepMs(40 * intervalMs);  // some forty fires while the queue is held
    const std::uint64_t releasedAt = uptimeNanoseconds();
    gate->signal();
    // Whatever the fires queued behind the gate runs before this: one run if they merged, some
    // forty if each was queued on its own.
    sync(queue, [] {});
    timer->cancel();
    const std::uint64_t cancelledAt = uptimeNanoseconds();
    sync(queue, [] {});

    const std::size_t runs = log.starts().size();
    EXPECT_GE(runs, 1u);
    // The merged run, a rerun for fires during it, and one per deadline after the release.
    EXPECT_LE(runs, 2 + deadlinesUpTo(releasedAt, interval, cancelledAt));
}

TEST(TimerSource, NoHandlerStartsAfterCancelReturns) {
    auto queue = globalQueue(Qos::defaultQos);
    std::atomic<bool> cancelReturned{false};
    std::atomic<int> runs{0};
    std::atomic<int> lateStarts{0};
    auto started = makeSemaphore(0);
    auto timer = makeTimerSource(queue);
    timer->setEventHandler([&, started] {
        if (cancelReturned) {
            ++lateStarts;
        }
        ++runs;
        started->signal();
    });
    timer->setTimer(timeNow, static_cast<std::uint64_t>(millisecond), 0);
    timer->resume();
    ASSERT_TRUE(started->wait(patience()));
    timer->cancel();
    cancelReturned = true;
    EXPECT_TRUE(timer->isCancelled());
    sleepMs(60);  // some sixty deadlines, none of which may start a handler now
    EXPECT_GT(runs.load(), 0);
    EXPECT_EQ(lateStarts.load(), 0);
}

TEST(TimerSource, CancelFromInsideTheHandlerStopsIt) {
    std::atomic<int> runs{0};
    auto timer = makeTimerSource(makeSerialQueue("com.tovrin.test.self-cancel"));
    TimerSource* self = timer.get();
    auto ran = makeSemaphore(0);
    timer->setEventHandler([&runs, self, ran] {
        ++runs;
        self->cancel();
        ran->signal();
    });
    timer->setTimer(timeNow, static_cast<std::uint64_t>(5 * millisecond), 0);
    timer->resume();
    ASSERT_TRUE(ran->wait(patience()));
    sleepMs(100);
    EXPECT_EQ(runs.load(), 1);
    EXPECT_TRUE(timer->isCancelled());
}

TEST(TimerSource, CancelledBeforeResumeNeverFires) {
    std::atomic<int> runs{0};
    auto timer = makeTimerSource(makeSerialQueue("com.tovrin.test.unresumed"));
    timer->setEventHandler([&runs] { ++runs; });
    timer->setTimer(timeNow, static_cast<std::uint64_t>(5 * millisecond), 0);
    timer->cancel();
    timer->resume();
    sleepMs(60);
    EXPECT_EQ(runs.load(), 0);
    EXPECT_TRUE(timer->isCancelled());
}

TEST(TimerSource, SetTimerOnAResumedTimerReplacesItsSchedule) {
    HandlerLog log;
    auto fired = makeSemaphore(0);
    auto timer = makeTimerSource(makeSerialQueue("com.tovrin.test.reschedule"));
    timer->setEventHandler([&log, fired] {
        log.enter();
        log.leave();
        fired->signal();
    });
    timer->setTimer(inMilliseconds(60'000), 0, 0);
    timer->resume();
    const Time start = inMilliseconds(30);
    timer->setTimer(start, 0, 0);
    ASSERT_TRUE(fired->wait(patience()));
    sleepMs(50);
    timer->cancel();
    log.waitUntilIdle();
    const auto starts = log.starts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_GE(starts[0], start);
}

}  // namespace
