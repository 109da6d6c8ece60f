/*
 * Fixes the text describeRate gives a sample rate: a table holds the exact string for ordinary,
 * signed, tiny, huge and non-finite values, and a second test reads the text of extreme values
 * back to the very same double.
 */
#include "audio-tap/sck/sample_rate_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <string>

namespace tovrin::audiotap {
namespace {

TEST(DescribeRate, ShortestRoundTripDecimalWithAFraction) {
    constexpr double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        double rate;
        const char* text;
    };
    // The texts are compared, not the numbers, because -0.0 equals 0.0 and a NaN does not even
    // equal itself. The sign is kept for zero and infinity but dropped for NaN.
    const Case cases[] = {
        {48000.0, "48000.0"},
        {44100.5, "44100.5"},
        {16000.7, "16000.7"},  // not 16000.700000000000728, the double's exact value
        {0.1, "0.1"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {-8000.25, "-8000.25"},
        {1e21, "1000000000000000000000.0"},  // positional, never "1e+21"
        {0.000015, "0.000015"},              // never "1.5e-05"
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
        {-std::numeric_limits<double>::quiet_NaN(), "nan"},
        {infinity, "inf"},
        {-infinity, "-inf"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describeRate(c.rate), c.text) << c.text;
    }
}

TEST(DescribeRate, ExtremesReadBackAsTheSameDouble) {
    // 16000.000000000002 reads as the next double above 16000, so a text with too few digits would
    // come back as 16000.
    for (const double rate :
         {std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min(),
          std::numeric_limits<double>::min(), 1e300, 16000.000000000002}) {
        const std::string text = describeRate(rate);
        EXPECT_EQ(text.find('e'), std::string::npos) << text;
        EXPECT_NE(text.find('.'), std::string::npos) << text;
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), rate) << text;
    }
}

}  // namespace
}  // namespace tovrin::audiotap
