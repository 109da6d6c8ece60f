// Whether the simulated Mac sleeps. While it sleeps no audio is delivered: every paced clock
// holds its cycles, and on wake passes over those the sleep covered instead of catching up,
// while host time goes on, so a client sees one hole the length of the sleep in its time
// stamps. Runs on the event loop's thread only.
#pragma once

#include "daemon/event_loop.h"

#include <cstdint>
#include <optional>

namespace sim {

class PowerState {
  public:
    struct Span {
        EventLoop::Clock::time_point start;
        EventLoop::Clock::time_point end;
    };

    // Sleeps from now for `duration`; false, changing nothing, while the Mac already sleeps.
    bool sleep(EventLoop::Clock::duration duration) {
        const auto now = EventLoop::Clock::now();
        if (asleep(now)) {
            return false;
        }
        last_ = Span{now, now + duration};
        ++sleeps_;
        return true;
    }
    bool asleep(EventLoop::Clock::time_point now) const { return last_ && now < last_->end; }
    // The newest sleep, over or not; none before the first.
    const std::optional<Span>& lastSleep() const { return last_; }
    std::uint64_t sleeps() const { return sleeps_; }

  private:
    std::optional<Span> last_;
    std::uint64_t sleeps_ = 0;
};

}  // namespace sim
