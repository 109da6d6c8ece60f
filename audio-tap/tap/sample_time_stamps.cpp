/*
 * Extrapolates each cycle's time from a stored anchor, so rounding does not add up, and moves the
 * anchor when arrival, sample time or rate contradicts it.
 */
#include "audio-tap/tap/sample_time_stamps.h"

#include <algorithm>

namespace tovrin::audiotap {

double SampleTimeStamps::place(double arrivalMs, double sampleTime, std::uint32_t frames,
                               double rate) {
    const double lengthMs = frames * 1000.0 / rate;
    const double latestMs = arrivalMs - lengthMs;
    double placedMs = latestMs;
    if (anchor_ && anchor_->rate == rate && sampleTime >= nextSampleTime_) {
        placedMs = anchor_->ms + (sampleTime - anchor_->sampleTime) * 1000.0 / rate;
        if (placedMs > latestMs) {
            // With 480 frames at 48 kHz a cycle lasts 10 ms: 3 ms too late is taken back whole, 12
            // ms only by 5.
            placedMs -= std::min(placedMs - latestMs, lengthMs / 2);
            anchor_ = Anchor{placedMs, sampleTime, rate};
        } else if (placedMs < latestMs - maximumLagMs) {
            // Needs no clamp to lastEndMs_: the placed time it replaces was earlier, yet not
            // before that end.
            placedMs = latestMs;
            anchor_ = Anchor{placedMs, sampleTime, rate};
        }
    } else {
        if (anchor_) {
            placedMs = std::max(latestMs, lastEndMs_);
        }
        anchor_ = Anchor{placedMs, sampleTime, rate};
    }
    nextSampleTime_ = sampleTime + frames;
    lastEndMs_ = placedMs + lengthMs;
    return placedMs;
}

}  // namespace tovrin::audiotap
