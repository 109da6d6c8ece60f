#include "stream_format.h"

#include "double_limits.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace tovrin {

bool isSameFormat(const coreaudio::AudioStreamBasicDescription& a,
                  const coreaudio::AudioStreamBasicDescription& b) {
    return a.mSampleRate == b.mSampleRate && a.mChannelsPerFrame == b.mChannelsPerFrame &&
           a.mFormatID == b.mFormatID && a.mFormatFlags == b.mFormatFlags &&
           a.mBitsPerChannel == b.mBitsPerChannel;
}

std::string describeFormat(const coreaudio::AudioStreamBasicDescription& format) {
    // Core Audio's rates are always finite; a rate that is not, or that no 64-bit integer can
    // hold, is written as it is rather than converted with undefined behaviour.
    const double rate = format.mSampleRate;
    std::string rateText;
    if (const auto spelled = nonFiniteText(rate)) {
        rateText = *spelled;
    } else if (truncatesToInt64(rate)) {
        rateText = std::to_string(static_cast<std::int64_t>(rate));
    } else {
        char text[400];
        std::snprintf(text, sizeof text, "%.0f", std::trunc(rate));
        rateText = text;
    }
    return rateText + " Hz, " + std::to_string(format.mChannelsPerFrame) + " ch";
}

}  // namespace tovrin
