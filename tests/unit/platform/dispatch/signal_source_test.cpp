// Signal sources: delivery of ignored signals to the target queue, merging and cancellation.
//
// The tests send process-directed signals with kill(getpid(), ...) as a shell or the system
// would; the dispositions are SIG_IGN, so a signal that went anywhere but the source would be
// silently lost, and one that reached a thread with the default disposition would end the test.
#include "dispatch_test_support.h"

#include <platform/dispatch.h>

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>

namespace {

using namespace dispatch;
using dispatch_test::patience;

void sleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void sendToProcess(int signo) {
    ASSERT_EQ(kill(getpid(), signo), 0);
}

// True once the watcher has read signo, i.e. it is no longer pending for the process.
bool waitUntilTaken(int signo) {
    const Time giveUp = patience();
    while (uptimeNanoseconds() < giveUp) {
        sigset_t pending;
        sigpending(&pending);
        if (sigismember(&pending, signo) == 0) {
            return true;
        }
        sleepMs(1);
    }
    return false;
}

struct SignalCase {
    const char* name;
    int signo;
    bool serialTarget;
    friend std::ostream& operator<<(std::ostream& os, const SignalCase& c) { return os << c.name; }
};

class SignalSource : public testing::TestWithParam<SignalCase> {};

TEST_P(SignalSource, RunsTheHandlerOnTheTargetQueueForAnIgnoredSignal) {
    const SignalCase& c = GetParam();
    ASSERT_NE(signal(c.signo, SIG_IGN), SIG_ERR);
    auto target =
        c.serialTarget ? makeSerialQueue("com.tovrin.test.signal") : globalQueue(Qos::utility);
    auto handled = makeSemaphore(0);
    std::atomic<bool> onTarget{false};
    auto source = makeSignalSource(c.signo, target);
    source->setEventHandler([&onTarget, target, handled] {
        onTarget = target->isCurrent();
        handled->signal();
    });
    source->resume();

    sendToProcess(c.signo);
    EXPECT_TRUE(handled->wait(patience())) << "the signal never reached the source";
    EXPECT_TRUE(onTarget);
    source->cancel();
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalSource,
                         testing::Values(SignalCase{"Usr1ToSerialQueue", SIGUSR1, true},
                                         SignalCase{"Usr1ToGlobalQueue", SIGUSR1, false},
                                         SignalCase{"TermToSerialQueue", SIGTERM, true},
                                         SignalCase{"TermToGlobalQueue", SIGTERM, false}),
                         dispatch_test::CaseName());

// Signals that arrive while the handler runs are merged into one more run afterwards: none is
// lost, none starts a second handler beside the first, and they do not queue up one run each.
TEST(SignalSourceDelivery, MergesSignalsThatArriveWhileTheHandlerRuns) {
    constexpr int signo = SIGUSR2;
    ASSERT_NE(signal(signo, SIG_IGN), SIG_ERR);
    auto entered = makeSemaphore(0);
    auto gate = makeSemaphore(0);
    std::atomic<int> runs{0};
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    // A concurrent target, so only the source itself keeps two runs apart.
    auto source = makeSignalSource(signo, globalQueue(Qos::defaultQos));
    source->setEventHandler([&, entered, gate] {
        if (inside.fetch_add(1) != 0) {
            overlapped = true;
        }
        if (++runs == 1) {
            entered->signal();
            gate->wait(patience());
        } else {
            entered->signal();
        }
        inside.fetch_sub(1);
    });
    source->resume();

    sendToProcess(signo);
    ASSERT_TRUE(entered->wait(patience()));
    for (int i = 0; i < 5; ++i) {
        sendToProcess(signo);
        ASSERT_TRUE(waitUntilTaken(signo));
    }
    sleepMs(100);  // the watcher hands the last one to the source right after reading it
    gate->signal();
    ASSERT_TRUE(entered->wait(patience())) << "signals sent during the handler were lost";
    sleepMs(100);
    source->cancel();

    // Two runs; a third only if the watcher was so slow that a signal reached the source after
    // the second run had started. One run per signal would make six.
    EXPECT_GE(runs.load(), 2);
    EXPECT_LE(runs.load(), 3);
    EXPECT_FALSE(overlapped);
}

// A program blocks its stop signals, ignores them, then makes and resumes its sources: a signal
// that comes in between, while nothing has been resumed yet, must still reach the source once it
// is resumed, however long the resume takes. SIGHUP is used by no other test here, so no earlier
// source has ever read it.
TEST(SignalSourceDelivery, ASignalBeforeTheResumeReachesTheSourceOnceResumed) {
    constexpr int signo = SIGHUP;
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, signo);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, nullptr), 0);
    ASSERT_NE(signal(signo, SIG_IGN), SIG_ERR);
    auto queue = makeSerialQueue("com.tovrin.test.signal-early");
    auto handled = makeSemaphore(0);
    auto source = makeSignalSource(signo, queue);
    source->setEventHandler([handled] { handled->signal(); });
    sendToProcess(signo);
    sleepMs(100);  // time enough for a watcher that reads it now to throw it away
    source->resume();
    EXPECT_TRUE(handled->wait(patience())) << "the signal sent before the resume was lost";
    source->cancel();
}

TEST(SignalSourceDelivery, EveryLiveSourceOfASignalRunsButNotACancelledOne) {
    constexpr int signo = SIGUSR1;
    ASSERT_NE(signal(signo, SIG_IGN), SIG_ERR);
    auto queue = makeSerialQueue("com.tovrin.test.signal-fanout");
    auto handled = makeSemaphore(0);
    std::atomic<int> liveRuns{0};
    std::atomic<int> cancelledRuns{0};
    auto first = makeSignalSource(signo, queue);
    auto second = makeSignalSource(signo, queue);
    auto cancelled = makeSignalSource(signo, queue);
    for (const auto& source : {first, second}) {
        source->setEventHandler([&liveRuns, handled] {
            ++liveRuns;
            handled->signal();
        });
        source->resume();
    }
    cancelled->setEventHandler([&cancelledRuns] { ++cancelledRuns; });
    cancelled->resume();
    cancelled->cancel();
    EXPECT_TRUE(cancelled->isCancelled());

    sendToProcess(signo);
    EXPECT_TRUE(handled->wait(patience()));
    EXPECT_TRUE(handled->wait(patience()));
    sync(queue, [] {});  // anything the watcher queued together with the live runs has run
    first->cancel();
    second->cancel();
    EXPECT_EQ(liveRuns.load(), 2);
    EXPECT_EQ(cancelledRuns.load(), 0);
}

}  // namespace
