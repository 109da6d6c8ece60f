// The text of a stream's sample rate in the report of a rate the stream back-end did not ask for
// ("unexpected-format: sample rate 48000.0"): exact, so that the report shows what came.
#pragma once

#include <string>

namespace tovrin::audiotap {

// A sample rate as the shortest decimal that reads back as the same double, always with a
// fractional part: 48000 gives "48000.0", 44100.5 gives "44100.5". Always in positional
// notation, never with an exponent, so a rate of 1e300 is written with all its digits. Rates that
// are not numbers are written "nan", "inf" and "-inf".
std::string describeRate(double sampleRate);

}  // namespace tovrin::audiotap
