// A clock on the event loop that paces simulated audio: one tick per cycle of `frames` frames at
// `sampleRate`, as a device's hardware would. Cycle n is due at anchor + n * period, computed
// from the anchor each time, so the pace never drifts.
//
// A loop that wakes late delivers the cycles it owes back to back, each with its own sample time
// and time stamps, as a real-time audio server hands a late block its data late rather than
// never. It owes at most limits::maxClockCatchUp of them: cycles due longer ago than that are
// skipped and counted, so a daemon stopped for minutes neither floods its clients nor queues
// audio without bound. A catch-up delivers one owed cycle per round of the loop, so the loop
// serves its descriptors and other timers between them.
//
// While the Mac sleeps a clock delivers nothing; on wake it passes over the cycles the sleep
// covered, counted, rather than owing them, as a device's clock does not catch up across a
// sleep. Runs on the event loop's thread only.
#pragma once

#include "daemon/audio_load.h"
#include "daemon/event_loop.h"
#include "daemon/power_state.h"

#include <cstdint>
#include <functional>
#include <utility>

namespace sim {

class PacedClock {
  public:
    struct Tick {
        double sampleTime = 0;  // the cycle's first frame, counted from the start
        std::uint32_t frames = 0;
        double sampleRate = 0;
        EventLoop::Clock::time_point capturedAt;  // when the cycle's first frame was captured
        EventLoop::Clock::time_point dueAt;       // when the cycle is complete
    };
    // Runs on the loop's thread at each cycle. It may stop or retime the clock, never destroy it.
    using OnTick = std::function<void(const Tick& tick)>;

    // `power`, when given, must outlive the clock.
    PacedClock(EventLoop& loop, OnTick onTick, const PowerState* power = nullptr);
    ~PacedClock();
    PacedClock(const PacedClock&) = delete;
    PacedClock& operator=(const PacedClock&) = delete;

    // Starts from sample time 0, the first cycle due one period from now. Does nothing while
    // running.
    void start(double sampleRate, std::uint32_t frames);
    // Stopping also gives back the share of the daemon's audio budget the clock holds, if any.
    void stop();
    bool running() const { return timer_ != 0; }
    // Keeps `share` until the clock stops, for an owner whose running is this clock's.
    void hold(AudioLoad::Share share) { share_ = std::move(share); }
    // New values take effect from the next cycle, which begins where the last one ended; sample
    // time and time stamps go on without a hole. Does nothing while stopped.
    void retime(double sampleRate, std::uint32_t frames);

    // Cycles handed to onTick, on time or late.
    std::uint64_t delivered() const { return delivered_; }
    // Of those, the cycles handed over after the next one was already due: owed by a late loop.
    std::uint64_t caughtUp() const { return caughtUp_; }
    // Cycles never handed over because they were due longer ago than the catch-up bound.
    std::uint64_t skippedLate() const { return skippedLate_; }
    // Cycles passed over because the Mac slept through them.
    std::uint64_t slept() const { return slept_; }

  private:
    EventLoop::Clock::time_point due(std::uint64_t cycle) const;
    double periodNanoseconds() const { return frames_ * 1e9 / sampleRate_; }
    void schedule();
    void tick();
    // Passes over the cycles a finished sleep covered. True when the tick must wait, and has
    // been set again: for the wake while the Mac sleeps, or for the first cycle after it.
    bool heldBySleep(EventLoop::Clock::time_point now);

    EventLoop& loop_;
    OnTick onTick_;
    const PowerState* power_;
    EventLoop::TimerId timer_ = 0;
    EventLoop::Clock::time_point anchor_;
    std::uint64_t cycle_ = 0;  // the next cycle to deliver, counted from the anchor
    double sampleTimeAtAnchor_ = 0;
    double sampleRate_ = 0;
    std::uint32_t frames_ = 0;
    std::uint64_t delivered_ = 0;
    std::uint64_t caughtUp_ = 0;
    std::uint64_t skippedLate_ = 0;
    std::uint64_t slept_ = 0;
    AudioLoad::Share share_;
};

}  // namespace sim
