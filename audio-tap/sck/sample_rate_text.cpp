#include "audio-tap/sck/sample_rate_text.h"

#include "common/double_limits.h"

#include <charconv>

namespace tovrin::audiotap {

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

}  // namespace tovrin::audiotap
