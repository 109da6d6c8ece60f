/*
 * Measures the rate at which IO cycles really arrive, by dividing the frames counted over a step
 * by the host time it took. One step near the assumed rate gives a steady verdict; a change needs
 * two off-rate steps in a row that agree, and their mean is then snapped to a known device rate.
 */
#include "audio-tap/tap/rate_check.h"

#include <array>
#include <cmath>

namespace tovrin::audiotap {

namespace {

// The rates audio devices run at, Bluetooth call profiles among them.
constexpr std::array<double, 15> deviceRates = {8000,  11025,  12000,  16000,  22050,
                                                24000, 32000,  44100,  48000,  88200,
                                                96000, 176400, 192000, 352800, 384000};

bool within(double a, double b, double relative) {
    return std::fabs(a / b - 1.0) <= relative;
}

}  // namespace

double nearestDeviceRate(double measured) {
    double best = measured;
    // Starting at the tolerance means a device rate further off than that is never picked, and the
    // measured value comes back unchanged.
    double bestDistance = RateCheck::tolerance;
    for (const double rate : deviceRates) {
        const double distance = std::fabs(measured / rate - 1.0);
        if (distance <= bestDistance) {
            best = rate;
            bestDistance = distance;
        }
    }
    return best;
}

void RateCheck::reset() {
    started_ = false;
    offStep_.reset();
}

RateCheck::Result RateCheck::add(std::optional<std::uint64_t> hostNanoseconds, double sampleTime,
                                 std::uint32_t frames, double assumedRate) {
    // Written as a negation so that a NaN rate is refused too.
    if (!hostNanoseconds || !(assumedRate > 0)) {
        reset();
        return {Verdict::unknown, 0};
    }
    const bool continuous = started_ && sampleTime == lastSampleTime_ + lastFrames_ &&
                            *hostNanoseconds > lastHostNanoseconds_;
    if (!continuous) {
        // The first cycle, or one after a hole: a new step starts with it.
        const bool wasStarted = started_;
        reset();
        started_ = true;
        lastHostNanoseconds_ = *hostNanoseconds;
        lastSampleTime_ = sampleTime;
        lastFrames_ = frames;
        stepStartNanoseconds_ = *hostNanoseconds;
        stepFrames_ = 0;
        return {wasStarted ? Verdict::unknown : Verdict::undecided, 0};
    }
    // The time between two stamps belongs to the frames of the earlier cycle; the new cycle's
    // frames count when the next one arrives.
    stepFrames_ += lastFrames_;
    lastHostNanoseconds_ = *hostNanoseconds;
    lastSampleTime_ = sampleTime;
    lastFrames_ = frames;
    const std::uint64_t span = *hostNanoseconds - stepStartNanoseconds_;
    if (span < minimumStepNanoseconds) {
        return {Verdict::undecided, 0};
    }
    // 480 frames over 10,000,000 ns give 48000.
    const double rate = static_cast<double>(stepFrames_) * 1e9 / static_cast<double>(span);
    stepStartNanoseconds_ = *hostNanoseconds;
    stepFrames_ = 0;
    if (within(rate, assumedRate, tolerance)) {
        offStep_.reset();
        return {Verdict::steady, 0};
    }
    if (offStep_ && within(rate, *offStep_, agreement)) {
        const double measured = (rate + *offStep_) / 2.0;
        offStep_.reset();
        return {Verdict::changed, nearestDeviceRate(measured)};
    }
    // Replaces an earlier reading that disagreed, so 44100 followed by 16000 waits for another
    // step near 16000.
    offStep_ = rate;
    return {Verdict::undecided, 0};
}

}  // namespace tovrin::audiotap
