// Process taps and private aggregate devices, made and destroyed by the simulated audio server.
// Any thread; each call waits for the server's answer.
#include "core_audio/audio_server.h"

namespace coreaudio {

using server::protocol::member::id;
namespace op = server::protocol::op;

OSStatus AudioHardwareCreateProcessTap(const CATapDescription* description,
                                       AudioObjectID* outTapID) {
    // Refused before anything is sent: without a place for the id, the caller could not destroy
    // the tap it had made.
    if (description == nullptr || outTapID == nullptr) {
        return kAudioHardwareIllegalOperationError;
    }
    const auto reply = server::call(op::createTap, {{server::protocol::member::description,
                                                     toJson(server::toProtocol(*description))}});
    // On failure the caller's variable stays untouched. A successful result object that lacks an
    // id yields kAudioObjectUnknown.
    if (reply.status == kAudioHardwareNoError) {
        *outTapID = reply.result.value(id, kAudioObjectUnknown);
    }
    return reply.status;
}

// No record of taps is kept here, so the id goes out unchecked and the server's status is the
// whole answer.
OSStatus AudioHardwareDestroyProcessTap(AudioObjectID tap) {
    return server::call(op::destroyTap, {{id, tap}}).status;
}

OSStatus AudioHardwareCreateAggregateDevice(const cf::Dictionary& description,
                                            AudioObjectID* outDeviceID) {
    if (outDeviceID == nullptr) {
        return kAudioHardwareIllegalOperationError;
    }
    // Wrapped in a cf::Value so that toJson() takes its dictionary branch and recurses through
    // nested arrays and dictionaries.
    const auto reply = server::call(
        op::createAggregate,
        {{server::protocol::member::description, server::toJson(cf::Value(description))}});
    if (reply.status == kAudioHardwareNoError) {
        *outDeviceID = reply.result.value(id, kAudioObjectUnknown);
    }
    return reply.status;
}

// As with taps, an unknown id is for the server to judge.
OSStatus AudioHardwareDestroyAggregateDevice(AudioObjectID device) {
    return server::call(op::destroyAggregate, {{id, device}}).status;
}

}  // namespace coreaudio
