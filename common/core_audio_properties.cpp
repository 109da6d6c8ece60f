/*
 * Reads Core Audio properties at one fixed form of address: a string in a single call whose result
 * is adopted, a list of ids in a size query followed by the read.
 */
#include "core_audio_properties.h"

namespace tovrin {

using namespace coreaudio;

AudioObjectPropertyAddress globalAddress(AudioObjectPropertySelector selector) {
    return AudioObjectPropertyAddress{selector, kAudioObjectPropertyScopeGlobal,
                                      kAudioObjectPropertyElementMain};
}

std::optional<std::string> readString(AudioObjectID object, AudioObjectPropertySelector selector) {
    // Starts as null, so a call that fails without writing leaves nothing to release.
    cf::CFStringRef text = nullptr;
    auto size = static_cast<std::uint32_t>(sizeof text);
    const auto address = globalAddress(selector);
    const OSStatus status = AudioObjectGetPropertyData(object, &address, 0, nullptr, &size, &text);
    // The caller of the property owns the string, whatever the status says.
    const auto owned = cf::Ref<cf::String>::adopt(text);
    if (status != 0 || !owned) {
        return std::nullopt;
    }
    return owned->utf8();
}

std::vector<AudioObjectID> readObjectList(AudioObjectID object,
                                          AudioObjectPropertySelector selector) {
    const auto address = globalAddress(selector);
    std::uint32_t size = 0;
    if (AudioObjectGetPropertyDataSize(object, &address, 0, nullptr, &size) != 0 ||
        size < sizeof(AudioObjectID)) {
        return {};
    }
    // A reported size of 12 bytes gives three 4-byte ids. The same size goes into the read as the
    // buffer's capacity, so a list that has grown since is not written past the end.
    std::vector<AudioObjectID> list(size / sizeof(AudioObjectID), kAudioObjectUnknown);
    if (AudioObjectGetPropertyData(object, &address, 0, nullptr, &size, list.data()) != 0) {
        return {};
    }
    return list;
}

}  // namespace tovrin
