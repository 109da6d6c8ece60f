// The monitor's watch on its parent. It has nothing to stop, so a closed standard input ends it
// from the reader's own thread: a main queue still busy with a poll tick does not hold up the
// exit, and the host never waits for the next tick.
#include "mic-watch/monitor.h"

#include "platform/dispatch.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

namespace tovrin::micwatch {
namespace {

TEST(MonitorDeathTest, ClosedStandardInputEndsItWhileTheMainQueueIsBusy) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            int fds[2];
            if (::pipe(fds) != 0) {
                std::_Exit(3);
            }
            ::dup2(fds[0], 0);
            ::close(fds[0]);
            ::close(fds[1]);  // the parent's end: standard input is at its end from the start
            // A tick that does not finish within the deadline; an exit left to the main queue
            // would come only after it, with status 4.
            dispatch::async(dispatch::mainQueue(), [] {
                dispatch::makeSemaphore(0)->wait(
                    dispatch::time(dispatch::timeNow, 10 * dispatch::nanosecondsPerSecond));
                std::_Exit(4);
            });
            exitWhenParentGoes();
            dispatch::dispatchMain();
        },
        ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
}  // namespace tovrin::micwatch
