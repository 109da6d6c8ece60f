// The daemon's timers: a timer moved again and again (a prompt whose delay a client keeps
// changing) leaves no trail of cancelled entries, and the sweep that removes them keeps every
// live timer, in its order.
#include "daemon/event_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

using namespace std::chrono_literals;
using sim::EventLoop;

TEST(EventLoopTimers, AFarOffTimerMovedAHundredThousandTimesLeavesNoTrail) {
    EventLoop loop;
    std::vector<int> fired;
    // Live timers due soon, set before and among the moves, which must all run in their order.
    loop.after(2ms, [&] { fired.push_back(1); });
    EventLoop::TimerId moving = loop.after(1h, [&] { fired.push_back(-1); });
    for (int i = 0; i < 100'000; ++i) {
        loop.cancel(moving);
        moving = loop.after(1h, [&] { fired.push_back(-1); });
        if (i == 50'000) {
            loop.after(3ms, [&] { fired.push_back(2); });
        }
    }
    EXPECT_LE(loop.timersHeld(), 200U);
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (fired.size() < 2 && std::chrono::steady_clock::now() < deadline) {
        loop.runOnce(10ms);
    }
    EXPECT_EQ(fired, (std::vector<int>{1, 2}));
}

}  // namespace
