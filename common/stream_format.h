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

}  // namespace tovrin
