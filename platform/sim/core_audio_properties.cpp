// Property reads and writes, answered by the simulated audio server. The server sends the whole
// value; the size rules of Core Audio are applied here, in the caller's thread: a buffer larger
// than the value gets the value and the delivered size back, the rest of the buffer untouched;
// a list is cut to the whole entries that fit; any other value that does not fit is refused.
#include "core_audio_wire.h"

#include <cstring>

namespace coreaudio {
namespace {

// Objects (strings, descriptions) are handed out as one pointer-sized reference.
constexpr std::uint32_t referenceSize = sizeof(void*);

bool isObjectValue(const nlohmann::json& result) {
    const auto kind = result.value("kind", std::string());
    return kind == "text" || kind == "description";
}

}  // namespace

OSStatus AudioObjectGetPropertyDataSize(AudioObjectID object,
                                        const AudioObjectPropertyAddress* address,
                                        std::uint32_t /*qualifierDataSize*/,
                                        const void* /*qualifierData*/, std::uint32_t* outDataSize) {
    if (address == nullptr || outDataSize == nullptr) {
        return kAudioHardwareIllegalOperationError;
    }
    const auto reply = wire::call("ca.getSize", wire::addressArgs(object, *address));
    if (reply.status != kAudioHardwareNoError) {
        return reply.status;
    }
    *outDataSize = reply.result.value("size", 0u);
    return kAudioHardwareNoError;
}

OSStatus AudioObjectGetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                    std::uint32_t /*qualifierDataSize*/,
                                    const void* /*qualifierData*/, std::uint32_t* ioDataSize,
                                    void* outData) {
    if (address == nullptr || ioDataSize == nullptr || outData == nullptr) {
        return kAudioHardwareIllegalOperationError;
    }
    const auto reply = wire::call("ca.get", wire::addressArgs(object, *address));
    if (reply.status != kAudioHardwareNoError) {
        return reply.status;
    }
    if (isObjectValue(reply.result)) {
        if (*ioDataSize < referenceSize) {
            return kAudioHardwareBadPropertySizeError;
        }
        const cf::Object* reference = nullptr;
        if (reply.result["kind"] == "text") {
            const auto& text = reply.result["text"];
            if (text.is_string()) {
                reference = cf::CFStringCreateWithUtf8(text.get<std::string>());
            }
        } else {
            reference = wire::descriptionFromJson(reply.result["description"]);
            if (reference == nullptr) {
                return kAudioHardwareUnspecifiedError;
            }
        }
        std::memcpy(outData, &reference, referenceSize);
        *ioDataSize = referenceSize;
        return kAudioHardwareNoError;
    }
    const std::string& value = reply.body;
    std::size_t delivered = value.size();
    if (delivered > *ioDataSize) {
        // Lists (the process object list) deliver the entries that fit; a scalar or a record
        // that does not fit is an error.
        if (address->mSelector != kAudioHardwarePropertyProcessObjectList) {
            return kAudioHardwareBadPropertySizeError;
        }
        delivered = *ioDataSize / sizeof(AudioObjectID) * sizeof(AudioObjectID);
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
    nlohmann::json args = wire::addressArgs(object, *address);
    args["size"] = dataSize;
    std::string body;
    if (address->mSelector == kAudioTapPropertyDescription) {
        // The data is a reference to a description; the server gets the description's content.
        if (dataSize != referenceSize) {
            return kAudioHardwareBadPropertySizeError;
        }
        const CATapDescription* description = nullptr;
        std::memcpy(&description, data, referenceSize);
        if (description == nullptr) {
            return kAudioHardwareIllegalOperationError;
        }
        args["description"] = wire::toJson(*description);
    } else {
        body.assign(static_cast<const char*>(data), dataSize);
    }
    return wire::call("ca.set", std::move(args), std::move(body)).status;
}

}  // namespace coreaudio
