// Typed reads of global-scope Core Audio properties, shared by both command-line tools.
//
// None of them reports anything: a failed read is an absent value or an empty list, and each
// caller decides what that means. They hold no state and may be called from any thread.
#pragma once

#include "platform/core_audio.h"

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace tovrin {

// {selector, global scope, main element}: the only form of address the tools use.
coreaudio::AudioObjectPropertyAddress globalAddress(
    coreaudio::AudioObjectPropertySelector selector);

// Reads a plain value of type T. The buffer starts as `initial`; when Core Audio delivers fewer
// bytes than T has, the rest keeps the initial value's bytes. None on a non-zero status.
template <typename T>
std::optional<T> readValue(coreaudio::AudioObjectID object,
                           coreaudio::AudioObjectPropertySelector selector, T initial) {
    static_assert(std::is_trivially_copyable_v<T>, "property values are plain bytes");
    T value = initial;
    auto size = static_cast<std::uint32_t>(sizeof(T));
    const auto address = globalAddress(selector);
    if (coreaudio::AudioObjectGetPropertyData(object, &address, 0, nullptr, &size, &value) != 0) {
        return std::nullopt;
    }
    return value;
}

// Reads a string property (a Core Foundation string the caller owns) as UTF-8 text. None on a
// non-zero status or a null string.
std::optional<std::string> readString(coreaudio::AudioObjectID object,
                                      coreaudio::AudioObjectPropertySelector selector);

// Reads a list of object ids. Empty on any failure. If the list shrank between the size query
// and the read, the trailing entries stay kAudioObjectUnknown (0); callers skip those because
// every further read of such an entry fails.
std::vector<coreaudio::AudioObjectID> readObjectList(
    coreaudio::AudioObjectID object, coreaudio::AudioObjectPropertySelector selector);

}  // namespace tovrin
