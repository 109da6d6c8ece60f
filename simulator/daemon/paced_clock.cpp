#include "daemon/paced_clock.h"

#include <cmath>

namespace sim {

using std::chrono::duration_cast;
using std::chrono::nanoseconds;

PacedClock::PacedClock(EventLoop& loop, OnTick onTick) : loop_(loop), onTick_(std::move(onTick)) {}

PacedClock::~PacedClock() {
    stop();
}

EventLoop::Clock::time_point PacedClock::due(std::uint64_t cycle) const {
    const double offset = static_cast<double>(cycle) * periodNanoseconds();
    return anchor_ + nanoseconds(static_cast<std::int64_t>(std::llround(offset)));
}

void PacedClock::start(double sampleRate, std::uint32_t frames) {
    if (running() || !(sampleRate > 0) || frames == 0) {
        return;
    }
    sampleRate_ = sampleRate;
    frames_ = frames;
    anchor_ = EventLoop::Clock::now();
    cycle_ = 1;
    sampleTimeAtAnchor_ = 0;
    schedule();
}

void PacedClock::stop() {
    if (timer_ != 0) {
        loop_.cancel(timer_);
        timer_ = 0;
    }
}

void PacedClock::retime(double sampleRate, std::uint32_t frames) {
    if (!running() || !(sampleRate > 0) || frames == 0) {
        return;
    }
    const auto next = due(cycle_);
    sampleTimeAtAnchor_ += static_cast<double>(cycle_ - 1) * frames_;
    sampleRate_ = sampleRate;
    frames_ = frames;
    // The cycle already due keeps its time; the new period counts from it.
    anchor_ = next - nanoseconds(static_cast<std::int64_t>(std::llround(periodNanoseconds())));
    cycle_ = 1;
    loop_.cancel(timer_);
    schedule();
}

void PacedClock::schedule() {
    timer_ = loop_.at(due(cycle_), [this] {
        timer_ = 0;
        tick();
    });
}

void PacedClock::tick() {
    // A loop held up for more than a period (a stopped daemon, an overloaded machine) goes on
    // with the cycle due now; the missed ones are skipped, so cycles never bunch up.
    const double period = periodNanoseconds();
    const auto late = duration_cast<nanoseconds>(EventLoop::Clock::now() - due(cycle_)).count();
    if (static_cast<double>(late) > period) {
        const auto missed = static_cast<std::uint64_t>(static_cast<double>(late) / period);
        cycle_ += missed;
        skippedLate_ += missed;
    }
    Tick tick;
    tick.sampleTime = sampleTimeAtAnchor_ + static_cast<double>(cycle_ - 1) * frames_;
    tick.frames = frames_;
    tick.sampleRate = sampleRate_;
    tick.capturedAt = due(cycle_ - 1);
    tick.dueAt = due(cycle_);
    ++delivered_;
    ++cycle_;
    // Scheduled before the callback, which may stop or retime the clock.
    schedule();
    onTick_(tick);
}

}  // namespace sim
