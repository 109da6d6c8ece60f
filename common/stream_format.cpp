#include "stream_format.h"

#include "double_limits.h"

#include <charconv>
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
    if (const auto text = nonFiniteText(rate)) {
        rateText = *text;
    } else if (truncatesToInt64(rate)) {
        rateText = std::to_string(static_cast<std::int64_t>(rate));
    } else {
        char text[400];
        std::snprintf(text, sizeof text, "%.0f", std::trunc(rate));
        rateText = text;
    }
    return rateText + " Hz, " + std::to_string(format.mChannelsPerFrame) + " ch";
}

std::string describeRate(double sampleRate) {
    if (const auto text = nonFiniteText(sampleRate)) {
        return std::string(*text);
    }
    // The longest positional form of a finite double is the smallest subnormal: "0.", 323 zeros
    // and the digits "5" (about 330 characters); the largest needs 309 digits before the point.
    char text[400];
    const auto result =
        std::to_chars(text, text + sizeof text, sampleRate, std::chars_format::fixed);
    std::string written(text, result.ptr);
    if (written.find('.') == std::string::npos) {
        written += ".0";
    }
    return written;
}

}  // namespace tovrin
