// Process taps and private aggregate devices, made and destroyed by the simulated audio server.
// Any thread; each call waits for the server's answer.
#include "core_audio_wire.h"

namespace coreaudio {

OSStatus AudioHardwareCreateProcessTap(const CATapDescription* description,
                                       AudioObjectID* outTapID) {
    if (description == nullptr || outTapID == nullptr) {
        return kAudioHardwareIllegalOperationError;
    }
    // The description crosses as a JSON copy of its fields, so the server never holds a reference
    // to the caller's object.
    const auto reply = wire::call("ca.createTap", {{"description", wire::toJson(*description)}});
    // The out parameter is written only on success, so a failed call leaves the caller's variable
    // as it was. A successful reply that lacks an id yields kAudioObjectUnknown.
    if (reply.status == kAudioHardwareNoError) {
        *outTapID = reply.result.value("id", kAudioObjectUnknown);
    }
    return reply.status;
}

// No record of the tap is kept here, so the server alone judges an unknown id and its status goes
// back unchanged.
OSStatus AudioHardwareDestroyProcessTap(AudioObjectID tap) {
    return wire::call("ca.destroyTap", {{"id", tap}}).status;
}

OSStatus AudioHardwareCreateAggregateDevice(const cf::Dictionary& description,
                                            AudioObjectID* outDeviceID) {
    if (outDeviceID == nullptr) {
        return kAudioHardwareIllegalOperationError;
    }
    // Wrapping the dictionary in a cf::Value selects the recursive toJson overload, which also
    // converts nested arrays and dictionaries.
    const auto reply =
        wire::call("ca.createAggregate", {{"description", wire::toJson(cf::Value(description))}});
    if (reply.status == kAudioHardwareNoError) {
        *outDeviceID = reply.result.value("id", kAudioObjectUnknown);
    }
    return reply.status;
}

OSStatus AudioHardwareDestroyAggregateDevice(AudioObjectID device) {
    return wire::call("ca.destroyAggregate", {{"id", device}}).status;
}

}  // namespace coreaudio
