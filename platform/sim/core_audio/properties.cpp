// Property reads and writes, answered by the simulated audio server. The server sends the whole
// value; the size rules of Core Audio are applied here, in the caller's thread: a buffer larger
// than the value gets the value and the delivered size back, the rest of the buffer untouched;
// a list is cut to the whole entries that fit; any other value that does not fit is refused.
#include "core_audio/audio_server.h"

#include <cstring>

namespace coreaudio {
namespace {

namespace protocol = server::protocol;

nlohmann::json addressArgs(AudioObjectID object, const AudioObjectPropertyAddress& address) {
    return toJson(
        protocol::PropertyAddress{object, address.mSelector, address.mScope, address.mElement});
}

// The object of a text or description reply, as one new reference; null for a text property
// that has no string. False when the reply is malformed.
bool objectOfReply(const simulated::DaemonReply& reply, PropertyValueKind kind,
                   const cf::Object*& out) {
    out = nullptr;
    if (kind == PropertyValueKind::stringReference) {
        if (const auto text = protocol::replyText(reply.result)) {
            out = cf::CFStringCreateWithUtf8(*text);
        }
        return true;
    }
    const auto description = protocol::replyDescription(reply.result);
    if (!description) {
        return false;
    }
    out = server::descriptionFromProtocol(*description);
    return true;
}

}  // namespace

OSStatus AudioObjectGetPropertyDataSize(AudioObjectID object,
                                        const AudioObjectPropertyAddress* address,
                                        std::uint32_t /*qualifierDataSize*/,
                                        const void* /*qualifierData*/, std::uint32_t* outDataSize) {
    if (address == nullptr || outDataSize == nullptr) {
        return kAudioHardwareIllegalOperationError;
    }
    const auto reply = server::call(protocol::op::getSize, addressArgs(object, *address));
    if (reply.status != kAudioHardwareNoError) {
        return reply.status;
    }
    *outDataSize = reply.result.value(protocol::member::size, 0U);
    return kAudioHardwareNoError;
}

OSStatus AudioObjectGetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                    std::uint32_t /*qualifierDataSize*/,
                                    const void* /*qualifierData*/, std::uint32_t* ioDataSize,
                                    void* outData) {
    if (address == nullptr || ioDataSize == nullptr || outData == nullptr) {
        return kAudioHardwareIllegalOperationError;
    }
    const auto reply = server::call(protocol::op::get, addressArgs(object, *address));
    if (reply.status != kAudioHardwareNoError) {
        return reply.status;
    }
    const auto kind = protocol::replyKind(reply.result);
    if (!kind) {
        return kAudioHardwareUnspecifiedError;
    }
    if (holdsObjectReference(*kind)) {
        if (*ioDataSize < kObjectReferenceSize) {
            return kAudioHardwareBadPropertySizeError;
        }
        const cf::Object* reference = nullptr;
        if (!objectOfReply(reply, *kind, reference)) {
            return kAudioHardwareUnspecifiedError;
        }
        std::memcpy(outData, &reference, kObjectReferenceSize);
        *ioDataSize = kObjectReferenceSize;
        return kAudioHardwareNoError;
    }
    const std::string& value = reply.body;
    std::size_t delivered = value.size();
    if (delivered > *ioDataSize) {
        // A list delivers the entries that fit; a scalar or a record that does not fit is an
        // error.
        const PropertyValueShape shape = propertyValueShape(address->mSelector);
        if (shape.kind != PropertyValueKind::objectIdList || shape.elementSize == 0) {
            return kAudioHardwareBadPropertySizeError;
        }
        delivered = *ioDataSize / shape.elementSize * shape.elementSize;
    }
    std::memcpy(outData, value.data(), delivered);
    *ioDataSize = static_cast<std::uint32_t>(delivered);
    return kAudioHardwareNoError;
}

OSStatus AudioObjectSetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                    std::uint32_t /*qualifierDataSize*/,
                                    const void* /*qualifierData*/, std::uint32_t dataSize,
                                    const void* data) {
    if (address == nullptr || data == nullptr) {
        return kAudioHardwareIllegalOperationError;
    }
    nlohmann::json args = addressArgs(object, *address);
    args[protocol::member::size] = dataSize;
    std::string body;
    if (propertyValueShape(address->mSelector).kind == PropertyValueKind::tapDescriptionReference) {
        // The data is a reference to a description; the server gets the description's content.
        if (dataSize != kObjectReferenceSize) {
            return kAudioHardwareBadPropertySizeError;
        }
        const CATapDescription* description = nullptr;
        std::memcpy(&description, data, kObjectReferenceSize);
        if (description == nullptr) {
            return kAudioHardwareIllegalOperationError;
        }
        args[protocol::member::description] = toJson(server::toProtocol(*description));
    } else {
        body.assign(static_cast<const char*>(data), dataSize);
    }
    return server::call(protocol::op::set, std::move(args), std::move(body)).status;
}

}  // namespace coreaudio
