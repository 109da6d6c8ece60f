// Comparing and describing Core Audio stream formats.
#pragma once

#include "platform/core_audio.h"

#include <string>

namespace tovrin {

// True when the rate (as floating point: NaN never matches), channel count, format id, flags
// and bits per channel agree. Packet and frame sizes are not compared: they follow from these.
bool isSameFormat(const coreaudio::AudioStreamBasicDescription& a,
                  const coreaudio::AudioStreamBasicDescription& b);

// "48000 Hz, 2 ch": the rate truncated toward zero, then the channel count.
std::string describeFormat(const coreaudio::AudioStreamBasicDescription& format);

// A sample rate as the shortest decimal that reads back as the same double, always with a
// fractional part: 48000 gives "48000.0", 44100.5 gives "44100.5". Always in positional
// notation, never with an exponent, so a rate of 1e300 is written with all its digits. Rates that
// are not numbers are written "nan", "inf" and "-inf".
std::string describeRate(double sampleRate);

}  // namespace tovrin
