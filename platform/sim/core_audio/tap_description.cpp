// The tap description's factory. The description itself is a plain object of the platform
// header; the audio server sees its content only when it is passed through a call.
#include "platform/core_audio.h"
#include "platform/darwin.h"

namespace coreaudio {

CATapDescription* CATapDescription::stereoGlobalTapButExcludeProcesses(
    std::vector<AudioObjectID> processes) {
    auto* description = new CATapDescription();
    description->setProcesses(std::move(processes));
    description->setExclusive(true);
    description->setMono(false);
    // Every description is born with a UUID of its own, which the caller may replace.
    description->setUUID(darwin::uuidString(darwin::makeRandomUuid()));
    return description;
}

}  // namespace coreaudio
