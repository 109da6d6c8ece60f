// The simulated audio server speaks Core Audio's own names and numbers: selectors, statuses and
// records come from the platform's plain Core Audio header, written once for both sides.
#pragma once

#include "platform/core_audio_types.h"

namespace sim::core_audio {

using namespace coreaudio;  // NOLINT(google-build-using-namespace): the service's vocabulary
using ObjectId = AudioObjectID;

}  // namespace sim::core_audio
