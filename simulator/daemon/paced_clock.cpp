#include "daemon/paced_clock.h"

#include "daemon/limits.h"

#include <algorithm>
#include <cmath>

namespace sim {

using std::chrono::duration_cast;
using std::chrono::nanoseconds;

PacedClock::PacedClock(EventLoop& loop, OnTick onTick, const PowerState* power)
    : loop_(loop), onTick_(std::move(onTick)), power_(power) {}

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
    share_.release();
}

void PacedClock::retime(double sampleRate, std::uint32_t frames) {
    if (!running() || !(sampleRate > 0) || frames == 0) {
        return;
    }
    // The next cycle begins where the last one ended, at the new pace: the time stamps go on
    // without a hole, as the sample time does. When the new period is over already, the cycles
    // it owes come back to back.
    const auto lastEnd = due(cycle_ - 1);
    sampleTimeAtAnchor_ += static_cast<double>(cycle_ - 1) * frames_;
    sampleRate_ = sampleRate;
    frames_ = frames;
    anchor_ = lastEnd;
    cycle_ = 1;
    loop_.cancel(timer_);
    schedule();
}

void PacedClock::schedule() {
    // A cycle owed by a late loop is set for now rather than for its due time: the loop runs
    // every timer due before the moment its round began, so a time in the past would deliver
    // the whole backlog in one round and keep the loop from its clients' descriptors meanwhile.
    // Now is after that moment, so each owed cycle waits for the next round.
    const auto when = std::max(due(cycle_), EventLoop::Clock::now());
    timer_ = loop_.at(when, [this] {
        timer_ = 0;
        tick();
    });
}

bool PacedClock::heldBySleep(EventLoop::Clock::time_point now) {
    if (power_ == nullptr || !power_->lastSleep()) {
        return false;
    }
    const PowerState::Span& sleep = *power_->lastSleep();
    if (now < sleep.end) {
        timer_ = loop_.at(sleep.end, [this] {
            timer_ = 0;
            tick();
        });
        return true;
    }
    // A cycle that began before the wake and is still to be delivered never is: the first one
    // delivered begins at the wake or later. That holds too for cycles a late loop still owed
    // from before the sleep, which the catch-up would otherwise reach past into the sleep.
    if (due(cycle_ - 1) < sleep.end) {
        const double sinceAnchor =
            static_cast<double>(duration_cast<nanoseconds>(sleep.end - anchor_).count());
        const auto firstAwake =
            static_cast<std::uint64_t>(std::ceil(sinceAnchor / periodNanoseconds())) + 1;
        if (firstAwake > cycle_) {
            slept_ += firstAwake - cycle_;
            cycle_ = firstAwake;
            if (due(cycle_) > now) {
                schedule();  // the first cycle after the wake is still to come
                return true;
            }
        }
    }
    return false;
}

void PacedClock::tick() {
    const auto now = EventLoop::Clock::now();
    if (heldBySleep(now)) {
        return;
    }
    // Cycles completed longer ago than the bound are not owed any more. The cycle due at
    // `now - bound` is the oldest one kept: the client then holds at most the bound of audio
    // more than it would have on time.
    const double period = periodNanoseconds();
    const auto oldestKept = now - limits::maxClockCatchUp;
    if (due(cycle_) < oldestKept) {
        const auto behind = duration_cast<nanoseconds>(oldestKept - due(cycle_)).count();
        const auto missed =
            static_cast<std::uint64_t>(std::ceil(static_cast<double>(behind) / period));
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
    if (due(cycle_ + 1) <= now) {
        ++caughtUp_;
    }
    ++cycle_;
    // Scheduled before the callback, which may stop or retime the clock.
    schedule();
    onTick_(tick);
}

}  // namespace sim
