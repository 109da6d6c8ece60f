/*
 * Builds times as a count of units over a timescale and converts them to seconds: 24000 at 48000
 * gives 0.5, while an unflagged time or non-positive timescale gives NaN.
 */
#include "platform/core_media.h"

#include <limits>

namespace coremedia {

CMTime CMTimeMake(std::int64_t value, std::int32_t timescale) {
    CMTime time;
    time.value = value;
    time.timescale = timescale;
    time.flags = kCMTimeFlags_Valid;
    return time;
}

double CMTimeGetSeconds(CMTime time) {
    if ((time.flags & kCMTimeFlags_Valid) == 0 || time.timescale <= 0) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    return static_cast<double>(time.value) / static_cast<double>(time.timescale);
}

}  // namespace coremedia
