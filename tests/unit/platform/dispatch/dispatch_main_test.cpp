// dispatchMain(): the main thread serves the main queue until some work item ends the process.
#include <platform/dispatch.h>

#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace {

using namespace dispatch;

// Set and read on the main thread only, inside the death test's child process.
bool earlyItemRanOnMainQueue = false;

[[noreturn]] void serveMainQueueUntilExit() {
    // Queued before dispatchMain(): it must wait for the main thread.
    async(mainQueue(),
          [] { earlyItemRanOnMainQueue = gettid() == getpid() && mainQueue()->isCurrent(); });
    // Queued from a worker while the main thread is already serving: it must wake it. The exit
    // code reports what the first item saw; it ran first because the main queue is FIFO.
    async(globalQueue(Qos::defaultQos), [] {
        async(mainQueue(), [] {
            // The way the tools end the process: exit() while other threads still run.
            std::exit(earlyItemRanOnMainQueue ? 7 : 3);  // NOLINT(concurrency-mt-unsafe)
        });
    });
    dispatchMain();
}

TEST(DispatchMainDeathTest, ServesTheMainQueueOnTheMainThread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(serveMainQueueUntilExit(), testing::ExitedWithCode(7), "");
}

TEST(DispatchMainDeathTest, RefusesToRunOnAnotherThread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            std::thread other([] { dispatchMain(); });
            other.join();
        },
        "must be called on the main thread");
}

}  // namespace
