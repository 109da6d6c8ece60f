// Semaphores: counting, deadlines, try-waits and waiting forever.
#include "dispatch_test_support.h"

#include <platform/dispatch.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace dispatch;
using dispatch_test::inMilliseconds;

// Checks what a semaphore's wait() returns for different counts, signals and deadlines. Each table
// row sets an initial count, signals sent beforehand, an optional late signal from another thread
// and a deadline kind, which the test body turns into a time just before waiting. Two further
// tests check that signals are counted one by one and that several blocked threads can all be
// released.
enum class Deadline { now, longPast, in50ms, in10s, forever };

struct WaitCase {
    const char* name;
    long initialCount;
    int signalsBeforeWait;
    int signalFromThreadAfterMs;  // negative: no other thread signals
    Deadline deadline;
    bool expected;
    friend std::ostream& operator<<(std::ostream& os, const WaitCase& c) { return os << c.name; }
};

class SemaphoreWait : public testing::TestWithParam<WaitCase> {};

TEST_P(SemaphoreWait, ReturnsWhetherItWasSignalledBeforeTheDeadline) {
    const WaitCase& c = GetParam();
    auto semaphore = makeSemaphore(c.initialCount);
    for (int i = 0; i < c.signalsBeforeWait; ++i) {
        semaphore->signal();
    }
    // Stays without a thread unless the row asks for a late signal, which is why joinable() is
    // checked before the join.
    std::thread signaller;
    if (c.signalFromThreadAfterMs >= 0) {
        signaller = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(c.signalFromThreadAfterMs));
            semaphore->signal();
        });
    }
    Time deadline = timeForever;
    switch (c.deadline) {
        case Deadline::now:
            deadline = timeNow;
            break;
        case Deadline::longPast:
            // One nanosecond on the uptime clock, a real instant that has long gone by, unlike the
            // special value timeNow.
            deadline = 1;
            break;
        case Deadline::in50ms:
            // Worked out here and not in the table, so that the 50 ms run from just before the
            // wait and not from when the cases were built.
            deadline = inMilliseconds(50);
            break;
        case Deadline::in10s:
            deadline = inMilliseconds(10'000);
            break;
        case Deadline::forever:
            deadline = timeForever;
            break;
    }

    const bool signalled = semaphore->wait(deadline);
    // Read before the join, so that time spent waiting for the other thread cannot hide a wait
    // that gave up too early.
    const std::uint64_t returnedAt = uptimeNanoseconds();
    if (signaller.joinable()) {
        signaller.join();
    }

    EXPECT_EQ(signalled, c.expected);
    // timeNow asks for a try-wait and is not an instant to compare the clock with.
    if (!signalled && deadline != timeNow) {
        EXPECT_GE(returnedAt, deadline) << "gave up before the deadline";
    }
}

// With a count of -1, one signal only brings it to 0, so the try-wait still fails. The late
// signals come after 20 ms, well inside the 10 s deadline, and after 80 ms for the wait that has
// none.
INSTANTIATE_TEST_SUITE_P(
    Cases, SemaphoreWait,
    testing::Values(WaitCase{"TimesOutWithoutSignal", 0, 0, -1, Deadline::in50ms, false},
                    WaitCase{"TryWaitOnEmptyFails", 0, 0, -1, Deadline::now, false},
                    WaitCase{"PastDeadlineIsATryWait", 0, 0, -1, Deadline::longPast, false},
                    WaitCase{"TryWaitTakesInitialCount", 1, 0, -1, Deadline::now, true},
                    WaitCase{"TryWaitTakesEarlierSignal", 0, 1, -1, Deadline::now, true},
                    WaitCase{"NegativeCountNeedsMoreSignals", -1, 1, -1, Deadline::now, false},
                    WaitCase{"SignalBeforeDeadline", 0, 0, 20, Deadline::in10s, true},
                    WaitCase{"ForeverTakesEarlierSignal", 0, 1, -1, Deadline::forever, true},
                    WaitCase{"ForeverWaitsForLateSignal", 0, 0, 80, Deadline::forever, true}),
    dispatch_test::CaseName());

TEST(Semaphore, EachSignalReleasesExactlyOneWait) {
    auto semaphore = makeSemaphore(0);
    for (int i = 0; i < 3; ++i) {
        semaphore->signal();
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(semaphore->wait(timeNow)) << "wait " << i;
    }
    // Three signals were used up by three waits, so a fourth try-wait must find nothing.
    EXPECT_FALSE(semaphore->wait(timeNow));
}

TEST(Semaphore, ReleasesEveryWaiterWhenSignalledOncePerWaiter) {
    constexpr int waiters = 4;
    auto semaphore = makeSemaphore(0);
    std::vector<std::thread> threads;
    threads.reserve(waiters);
    std::atomic<int> woken{0};
    for (int i = 0; i < waiters; ++i) {
        threads.emplace_back([&] {
            // The deadline turns a lost wake-up into a wrong total instead of a test that hangs in
            // join().
            if (semaphore->wait(inMilliseconds(10'000))) {
                ++woken;
            }
        });
    }
    // Nothing makes the threads reach wait() first; a signal sent early is counted and taken by a
    // later wait.
    for (int i = 0; i < waiters; ++i) {
        semaphore->signal();
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(woken.load(), waiters);
}

}  // namespace
