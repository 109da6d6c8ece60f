// Capture times for IO cycles whose time stamp has no valid host time. Stamping each cycle with
// the time it reached the tool would move every frame by the queue's scheduling delay, so a
// late delivery would look like lost audio and the one after it like an overlap. The sample
// time is still valid on such cycles, and it counts every frame the device went through,
// delivered or lost, so the cycles are placed on the host clock by it: the first one where it
// arrived (its arrival minus its own length), each later one where its sample time says.
//
// A cycle cannot have been captured later than it arrived less its length. A placed time
// beyond that (the first cycle came late, or the device's clock runs fast against the host
// clock) is pulled back by at most half a cycle per cycle, so the stamps still go forwards. A
// placed time more than maximumLagMs behind the arrival (a sleep stopped the sample clock, or
// the device's clock runs slow) and a sample time that goes backwards or changes its rate are
// anchored afresh at the arrival, never before the end of the cycle before. Pure logic, no
// clock of its own; ioQueue only.
#pragma once

#include <cstdint>
#include <optional>

namespace tovrin::audiotap {

class SampleTimeStamps {
  public:
    // Longer than any delivery that is merely late; shorter than a sleep.
    static constexpr double maximumLagMs = 250;

    // The capture time, in milliseconds of the host clock, of the first frame of a cycle of
    // `frames` frames at `rate` frames a second with sample time `sampleTime`, which arrived at
    // `arrivalMs`.
    double place(double arrivalMs, double sampleTime, std::uint32_t frames, double rate);

  private:
    struct Anchor {
        double ms;
        double sampleTime;
        double rate;
    };
    std::optional<Anchor> anchor_;
    double nextSampleTime_ = 0;
    double lastEndMs_ = 0;
};

}  // namespace tovrin::audiotap
