// The debug check that a function runs on its queue. It must pass on the queue (in a work item,
// and inside a sync() onto it) and stop the process anywhere else, naming the queue. Release
// builds compile it out, so there these tests are skipped.
#include "common/queue_check.h"

#include "platform/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace tovrin {
namespace {

#ifdef NDEBUG
constexpr bool isCheckCompiled = false;
#else
constexpr bool isCheckCompiled = true;
#endif

TEST(QueueCheck, PassesOnTheQueue) {
    if (!isCheckCompiled) {
        GTEST_SKIP() << "compiled out with NDEBUG";
    }
    const auto queue = dispatch::makeSerialQueue("com.tovrin.test.checked");
    std::atomic<int> passed{0};
    dispatch::sync(queue, [&] {
        TOVRIN_CHECK_ON_QUEUE(queue);
        ++passed;
    });
    auto done = dispatch::makeSemaphore(0);
    dispatch::async(queue, [&] {
        TOVRIN_CHECK_ON_QUEUE(queue);
        ++passed;
        done->signal();
    });
    done->wait(dispatch::timeForever);
    EXPECT_EQ(passed.load(), 2);
}

TEST(QueueCheckDeathTest, StopsTheProcessOffTheQueueNamingIt) {
    if (!isCheckCompiled) {
        GTEST_SKIP() << "compiled out with NDEBUG";
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        void (*call)(const dispatch::QueuePtr& checked);
    };
    const Case cases[] = {
        {"the calling thread, on no queue",
         [](const dispatch::QueuePtr& checked) { TOVRIN_CHECK_ON_QUEUE(checked); }},
        {"a work item of another serial queue",
         [](const dispatch::QueuePtr& checked) {
             dispatch::sync(dispatch::makeSerialQueue("com.tovrin.test.other"),
                            [&] { TOVRIN_CHECK_ON_QUEUE(checked); });
         }},
        {"a global queue",
         [](const dispatch::QueuePtr& checked) {
             dispatch::sync(dispatch::globalQueue(dispatch::Qos::utility),
                            [&] { TOVRIN_CHECK_ON_QUEUE(checked); });
         }},
    };
    for (const auto& c : cases) {
        EXPECT_DEATH(c.call(dispatch::makeSerialQueue("com.tovrin.test.checked")),
                     "queue_check_test.cpp:[0-9]+: not on queue com.tovrin.test.checked")
            << c.name;
    }
}

}  // namespace
}  // namespace tovrin
