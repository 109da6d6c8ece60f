// Serial and global queues: ordering, sync, after, isCurrent, and blocking work items.
#include "dispatch_test_support.h"

#include <platform/dispatch.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace dispatch;
using dispatch_test::inMilliseconds;
using dispatch_test::patience;

TEST(SerialQueue, KeepsEachSubmittersOrderAndRunsOneItemAtATime) {
    constexpr int submitters = 4;
    constexpr int itemsEach = 2000;
    auto queue = makeSerialQueue("com.tovrin.test.serial-order");
    // Written only by the queue's items: ThreadSanitizer reports a race if two ever overlap.
    std::vector<std::pair<int, int>> ran;
    ran.reserve(static_cast<std::size_t>(submitters) * itemsEach);
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};

    std::vector<std::thread> threads;
    threads.reserve(submitters);
    for (int submitter = 0; submitter < submitters; ++submitter) {
        threads.emplace_back([&, submitter] {
            for (int seq = 0; seq < itemsEach; ++seq) {
                async(queue, [&, submitter, seq] {
                    if (inside.fetch_add(1) != 0) {
                        overlapped = true;
                    }
                    ran.emplace_back(submitter, seq);
                    inside.fetch_sub(1);
                });
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    sync(queue, [] {});

    EXPECT_FALSE(overlapped);
    ASSERT_EQ(ran.size(), static_cast<std::size_t>(submitters * itemsEach));
    std::vector<int> next(submitters, 0);
    for (const auto& [submitter, seq] : ran) {
        ASSERT_EQ(seq, next[static_cast<std::size_t>(submitter)]) << "submitter " << submitter;
        ++next[static_cast<std::size_t>(submitter)];
    }
}

TEST(SerialQueue, SyncRunsAfterTheItemsQueuedBeforeIt) {
    auto queue = makeSerialQueue("com.tovrin.test.sync-order");
    auto gate = makeSemaphore(0);
    int counter = 0;  // touched by the queue's items, then read after sync()
    // The first item holds the queue, so the later ones are still queued when sync() is called.
    async(queue, [gate] { gate->wait(timeForever); });
    for (int i = 0; i < 100; ++i) {
        async(queue, [&counter] { ++counter; });
    }
    int seenBySync = -1;
    std::thread releaser([gate] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        gate->signal();
    });
    sync(queue, [&] { seenBySync = counter; });
    releaser.join();
    EXPECT_EQ(seenBySync, 100);
}

// sync() must return only after the work ran, and the work must run as part of the target queue.
struct SyncCase {
    const char* name;
    bool targetIsSerial;
    bool callFromSerialItem;  // call sync() from a work item of another serial queue
    friend std::ostream& operator<<(std::ostream& os, const SyncCase& c) { return os << c.name; }
};

class Sync : public testing::TestWithParam<SyncCase> {};

TEST_P(Sync, ReturnsAfterTheWorkRanOnTheTarget) {
    const SyncCase& c = GetParam();
    auto target = c.targetIsSerial ? makeSerialQueue("com.tovrin.test.sync-target")
                                   : globalQueue(Qos::utility);
    auto outer = makeSerialQueue("com.tovrin.test.sync-caller");
    int value = 0;  // written by the work, read after sync() without further synchronisation
    bool onTarget = false;
    bool stillOnCaller = false;
    auto call = [&] {
        sync(target, [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            value = 42;
            onTarget = target->isCurrent();
            stillOnCaller = outer->isCurrent();
        });
    };
    if (c.callFromSerialItem) {
        int valueSeenByCaller = 0;
        sync(outer, [&] {
            call();
            valueSeenByCaller = value;
        });
        EXPECT_EQ(valueSeenByCaller, 42);
        // Code inside a sync() still counts as running on the queue that called it.
        EXPECT_TRUE(stillOnCaller);
    } else {
        call();
        EXPECT_FALSE(stillOnCaller);
    }
    EXPECT_EQ(value, 42);
    EXPECT_TRUE(onTarget);
}

INSTANTIATE_TEST_SUITE_P(Targets, Sync,
                         testing::Values(SyncCase{"SerialFromPlainThread", true, false},
                                         SyncCase{"GlobalFromPlainThread", false, false},
                                         SyncCase{"GlobalFromSerialItem", false, true},
                                         SyncCase{"SerialFromSerialItem", true, true}),
                         dispatch_test::CaseName());

// isCurrent() from a work item of one queue, asked about another.
enum class Which { serialA, serialB, globalDefault, globalUtility, main };

struct CurrentCase {
    const char* name;
    Which runOn;
    Which probe;
    bool expected;
    friend std::ostream& operator<<(std::ostream& os, const CurrentCase& c) { return os << c.name; }
};

class IsCurrent : public testing::TestWithParam<CurrentCase> {
  protected:
    QueuePtr queue(Which which) const {
        switch (which) {
            case Which::serialA:
                return serialA_;
            case Which::serialB:
                return serialB_;
            case Which::globalDefault:
                return globalQueue(Qos::defaultQos);
            case Which::globalUtility:
                return globalQueue(Qos::utility);
            case Which::main:
                return mainQueue();
        }
        return nullptr;
    }

  private:
    QueuePtr serialA_ = makeSerialQueue("com.tovrin.test.a");
    QueuePtr serialB_ = makeSerialQueue("com.tovrin.test.b");
};

TEST_P(IsCurrent, AnswersForTheQueueOfTheRunningItem) {
    const CurrentCase& c = GetParam();
    QueuePtr probe = queue(c.probe);
    EXPECT_FALSE(probe->isCurrent()) << "the test's own thread runs no work item";

    auto done = makeSemaphore(0);
    std::atomic<bool> answer{!c.expected};
    async(queue(c.runOn), [&answer, probe, done] {
        answer = probe->isCurrent();
        done->signal();
    });
    ASSERT_TRUE(done->wait(patience()));
    EXPECT_EQ(answer.load(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, IsCurrent,
    testing::Values(
        CurrentCase{"SerialSeesItself", Which::serialA, Which::serialA, true},
        CurrentCase{"SerialNotOtherSerial", Which::serialA, Which::serialB, false},
        CurrentCase{"SerialNotGlobal", Which::serialA, Which::globalDefault, false},
        CurrentCase{"SerialNotMain", Which::serialA, Which::main, false},
        CurrentCase{"GlobalSeesItself", Which::globalDefault, Which::globalDefault, true},
        CurrentCase{"GlobalNotOtherClass", Which::globalDefault, Which::globalUtility, false},
        CurrentCase{"GlobalNotSerial", Which::globalDefault, Which::serialA, false}),
    dispatch_test::CaseName());

TEST(GlobalQueue, UnspecifiedQosIsTheDefaultQueue) {
    EXPECT_EQ(globalQueue(Qos::unspecified), globalQueue(Qos::defaultQos));
    EXPECT_NE(globalQueue(Qos::utility), globalQueue(Qos::defaultQos));
}

// Work items that block must not keep the item that unblocks them from running: far more
// blockers than processors wait for a signal that only a later item of the same queue sends.
TEST(GlobalQueue, DoesNotDeadlockWhenItemsBlock) {
    constexpr int blockers = 24;
    auto gate = makeSemaphore(0);
    auto finished = makeSemaphore(0);
    std::atomic<int> released{0};
    auto queue = globalQueue(Qos::defaultQos);
    for (int i = 0; i < blockers; ++i) {
        async(queue, [=, &released] {
            if (gate->wait(inMilliseconds(60'000))) {
                ++released;
            }
            finished->signal();
        });
    }
    async(queue, [gate] {
        for (int i = 0; i < blockers; ++i) {
            gate->signal();
        }
    });
    for (int i = 0; i < blockers; ++i) {
        ASSERT_TRUE(finished->wait(inMilliseconds(60'000)));
    }
    EXPECT_EQ(released.load(), blockers);
}

// A queue that gets one item at a time, as an IO queue does every cycle, keeps running on the
// worker that ran its last item (the one whose caches hold its state), not on each idle worker
// in turn, even when several workers are idle.
TEST(SerialQueue, ItemsThatComeOneAtATimeStayOnOneWorker) {
    constexpr int spareWorkers = 3;
    constexpr int items = 20;
    auto gate = makeSemaphore(0);
    auto finished = makeSemaphore(0);
    for (int i = 0; i < spareWorkers; ++i) {
        async(globalQueue(Qos::defaultQos), [=] {
            gate->wait(inMilliseconds(60'000));
            finished->signal();
        });
    }
    for (int i = 0; i < spareWorkers; ++i) {
        gate->signal();
    }
    for (int i = 0; i < spareWorkers; ++i) {
        ASSERT_TRUE(finished->wait(inMilliseconds(60'000)));
    }
    auto queue = makeSerialQueue("com.tovrin.test.one-at-a-time");
    std::vector<std::thread::id> workers;
    for (int i = 0; i < items; ++i) {
        async(queue, [&workers, finished] {
            workers.push_back(std::this_thread::get_id());
            finished->signal();
        });
        ASSERT_TRUE(finished->wait(inMilliseconds(60'000)));
        // Time for the worker to go idle again, as it does between two IO cycles.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // On a loaded machine a worker may now and then be slower to go idle than the pause, and the
    // next item goes to another; a pool that hands items to idle workers in turn spreads them
    // over all of them (about a quarter each here).
    std::map<std::thread::id, int> itemsPerWorker;
    int most = 0;
    for (const std::thread::id worker : workers) {
        most = std::max(most, ++itemsPerWorker[worker]);
    }
    EXPECT_GE(most, items - 2) << itemsPerWorker.size() << " workers ran the items";
}

// after(): never before the deadline, on the target queue.
struct AfterCase {
    const char* name;
    bool serialTarget;
    std::int64_t delayMs;
    friend std::ostream& operator<<(std::ostream& os, const AfterCase& c) { return os << c.name; }
};

class After : public testing::TestWithParam<AfterCase> {};

TEST_P(After, RunsOnTheTargetNotBeforeTheDeadline) {
    const AfterCase& c = GetParam();
    auto target =
        c.serialTarget ? makeSerialQueue("com.tovrin.test.after") : globalQueue(Qos::defaultQos);
    auto done = makeSemaphore(0);
    std::atomic<std::uint64_t> ranAt{0};
    std::atomic<bool> onTarget{false};
    const Time deadline = inMilliseconds(c.delayMs);
    after(deadline, target, [&ranAt, &onTarget, target, done] {
        ranAt = uptimeNanoseconds();
        onTarget = target->isCurrent();
        done->signal();
    });
    ASSERT_TRUE(done->wait(patience()));
    EXPECT_GE(ranAt.load(), deadline);
    EXPECT_TRUE(onTarget);
}

INSTANTIATE_TEST_SUITE_P(Deadlines, After,
                         testing::Values(AfterCase{"SerialIn50ms", true, 50},
                                         AfterCase{"GlobalIn50ms", false, 50},
                                         AfterCase{"SerialPastDeadline", true, -10},
                                         AfterCase{"GlobalPastDeadline", false, -10}),
                         dispatch_test::CaseName());

TEST(After, RunsInDeadlineOrderNotSubmissionOrder) {
    auto queue = makeSerialQueue("com.tovrin.test.after-order");
    auto done = makeSemaphore(0);
    std::vector<int> order;  // written by the serial queue's items only
    const Time base = inMilliseconds(0);
    for (int delay : {90, 30, 60}) {
        after(time(base, delay * dispatch_test::millisecond), queue, [&order, done, delay] {
            order.push_back(delay);
            done->signal();
        });
    }
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(done->wait(patience()));
    }
    sync(queue, [] {});
    EXPECT_EQ(order, (std::vector<int>{30, 60, 90}));
}

}  // namespace
