// Whether a tap's IO arrives at the rate its converter assumes, judged from the IO time stamps
// alone. A Bluetooth headset that takes its call profile when a microphone opens runs its IO at
// the new rate at once, while the tap's format, the aggregate device's rate and every notice
// still say the old one for a while, or for good: 24,000 frames a second labelled 48 kHz, the far
// side of a call an octave up. The frames of each cycle against the host time between cycles
// tell the true rate within a few cycles.
//
// The cycles are gathered into steps of at least minimumStepNanoseconds of host time. A step
// whose rate is within `tolerance` of the assumed one is steady. A change is believed only when
// two consecutive steps are off the assumed rate and agree with each other: one cycle stamped
// early or late shortens one step and lengthens the next by the same time, so they disagree.
// A hole in the sample time (cycles lost, a sleep) or a stamp without valid host time starts
// the judgement again. Pure logic, no clock of its own; the caller's queue (ioQueue).
#pragma once

#include <cstdint>
#include <optional>

namespace tovrin::audiotap {

class RateCheck {
  public:
    // A step shorter than this is gathered further: host time jitters by microseconds on a
    // Mac, so a step of 5 ms measures its rate to a tenth of a percent.
    static constexpr std::uint64_t minimumStepNanoseconds = 5'000'000;
    // A step this far off the assumed rate (relatively) is off; a change of 2 % is seen.
    static constexpr double tolerance = 0.01;
    // Two off steps that agree this closely (relatively) show a change.
    static constexpr double agreement = 0.005;

    enum class Verdict {
        // The cycles so far do not decide: gather more.
        undecided,
        // The cycles before the newest one arrive at the assumed rate.
        steady,
        // They arrive at `rate`, which the converter must take.
        changed,
        // Nothing can be judged of them (no valid host time, or a hole): take them as they are.
        unknown,
    };
    struct Result {
        Verdict verdict = Verdict::undecided;
        double rate = 0;
    };

    // One IO cycle, in order: the host time of its first frame in nanoseconds (none when the
    // stamp says it is not valid), its sample time and its frames, and the rate the converter
    // assumes now. The result is about the cycles before this one, whose end it marks.
    Result add(std::optional<std::uint64_t> hostNanoseconds, double sampleTime,
               std::uint32_t frames, double assumedRate);
    // Forgets every cycle: the next one starts a new judgement.
    void reset();

  private:
    bool started_ = false;
    std::uint64_t lastHostNanoseconds_ = 0;
    double lastSampleTime_ = 0;
    std::uint32_t lastFrames_ = 0;
    std::uint64_t stepStartNanoseconds_ = 0;
    std::uint64_t stepFrames_ = 0;
    // The rate of the last step, when it was off the assumed rate.
    std::optional<double> offStep_;
};

// The rate a measured one stands for: the common device rate within `RateCheck::tolerance` of
// it, else the measure itself.
double nearestDeviceRate(double measured);

}  // namespace tovrin::audiotap
