// The plain data of Core Audio: object ids, property selectors and scopes, statuses, the stream
// description, buffer lists and time stamps, with their flags. Values only, no services: the
// platform layer's Core Audio header builds on it, and the simulated audio server includes it
// too, so that each number is written once and both sides see the values a Mac gives.
#pragma once

#include "platform/four_char_code.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>

namespace coreaudio {

using OSStatus = std::int32_t;
using AudioObjectID = std::uint32_t;
using AudioObjectPropertySelector = std::uint32_t;
using AudioObjectPropertyScope = std::uint32_t;
using AudioObjectPropertyElement = std::uint32_t;

using platform::fourCharCode;

// Objects and addresses.
inline constexpr AudioObjectID kAudioObjectUnknown = 0;
inline constexpr AudioObjectID kAudioObjectSystemObject = 1;
inline constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeGlobal = fourCharCode("glob");
inline constexpr AudioObjectPropertyElement kAudioObjectPropertyElementMain = 0;
// A selector that matches every property of its object (listeners only).
inline constexpr AudioObjectPropertySelector kAudioObjectPropertySelectorWildcard =
    fourCharCode("****");

struct AudioObjectPropertyAddress {
    AudioObjectPropertySelector mSelector = 0;
    AudioObjectPropertyScope mScope = 0;
    AudioObjectPropertyElement mElement = 0;
};

// Properties the tools read, write or listen to, and the few more that the simulated audio
// server answers so that its objects can be told apart in tests.
inline constexpr AudioObjectPropertySelector kAudioObjectPropertyName = fourCharCode("lnam");
inline constexpr AudioObjectPropertySelector kAudioHardwarePropertyProcessObjectList =
    fourCharCode("prs#");
inline constexpr AudioObjectPropertySelector kAudioHardwarePropertyDefaultOutputDevice =
    fourCharCode("dOut");
inline constexpr AudioObjectPropertySelector kAudioProcessPropertyPID = fourCharCode("ppid");
inline constexpr AudioObjectPropertySelector kAudioProcessPropertyBundleID = fourCharCode("pbid");
inline constexpr AudioObjectPropertySelector kAudioProcessPropertyIsRunningInput =
    fourCharCode("piri");
inline constexpr AudioObjectPropertySelector kAudioProcessPropertyIsRunningOutput =
    fourCharCode("piro");
inline constexpr AudioObjectPropertySelector kAudioTapPropertyFormat = fourCharCode("tfmt");
inline constexpr AudioObjectPropertySelector kAudioTapPropertyDescription = fourCharCode("tdsc");
inline constexpr AudioObjectPropertySelector kAudioTapPropertyUID = fourCharCode("tuid");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceUID = fourCharCode("uid ");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceIsAlive =
    fourCharCode("livn");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyNominalSampleRate =
    fourCharCode("nsrt");
// The audio server restarted: every object id a client holds is stale (system object, listened).
inline constexpr AudioObjectPropertySelector kAudioHardwarePropertyServiceRestarted =
    fourCharCode("srst");
// The audio devices of the system (system object, a list of object ids).
inline constexpr AudioObjectPropertySelector kAudioHardwarePropertyDevices = fourCharCode("dev#");
// How a device is connected (a device, unsigned 32-bit): one of the transport types below.
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyTransportType =
    fourCharCode("tran");
inline constexpr std::uint32_t kAudioDeviceTransportTypeBuiltIn = fourCharCode("bltn");
inline constexpr std::uint32_t kAudioDeviceTransportTypeUSB = fourCharCode("usb ");
inline constexpr std::uint32_t kAudioDeviceTransportTypeBluetooth = fourCharCode("blue");
inline constexpr std::uint32_t kAudioDeviceTransportTypeHDMI = fourCharCode("hdmi");

// Statuses.
inline constexpr OSStatus kAudioHardwareNoError = 0;
inline constexpr OSStatus kAudioHardwareNotRunningError =
    static_cast<OSStatus>(fourCharCode("stop"));
inline constexpr OSStatus kAudioHardwareUnspecifiedError =
    static_cast<OSStatus>(fourCharCode("what"));
inline constexpr OSStatus kAudioHardwareUnknownPropertyError =
    static_cast<OSStatus>(fourCharCode("who?"));
inline constexpr OSStatus kAudioHardwareBadPropertySizeError =
    static_cast<OSStatus>(fourCharCode("!siz"));
inline constexpr OSStatus kAudioHardwareIllegalOperationError =
    static_cast<OSStatus>(fourCharCode("nope"));
inline constexpr OSStatus kAudioHardwareBadObjectError =
    static_cast<OSStatus>(fourCharCode("!obj"));
inline constexpr OSStatus kAudioHardwareBadDeviceError =
    static_cast<OSStatus>(fourCharCode("!dev"));
inline constexpr OSStatus kAudioHardwareUnsupportedOperationError =
    static_cast<OSStatus>(fourCharCode("unop"));
inline constexpr OSStatus kAudioDevicePermissionsError =
    static_cast<OSStatus>(fourCharCode("!hog"));

// Stream formats.
struct AudioStreamBasicDescription {
    double mSampleRate = 0;
    std::uint32_t mFormatID = 0;
    std::uint32_t mFormatFlags = 0;
    std::uint32_t mBytesPerPacket = 0;
    std::uint32_t mFramesPerPacket = 0;
    std::uint32_t mBytesPerFrame = 0;
    std::uint32_t mChannelsPerFrame = 0;
    std::uint32_t mBitsPerChannel = 0;
    std::uint32_t mReserved = 0;
};
static_assert(sizeof(AudioStreamBasicDescription) == 40);

inline constexpr std::uint32_t kAudioFormatLinearPCM = fourCharCode("lpcm");
inline constexpr std::uint32_t kAudioFormatFlagIsFloat = 1U << 0;
inline constexpr std::uint32_t kAudioFormatFlagIsBigEndian = 1U << 1;
inline constexpr std::uint32_t kAudioFormatFlagIsSignedInteger = 1U << 2;
inline constexpr std::uint32_t kAudioFormatFlagIsPacked = 1U << 3;
inline constexpr std::uint32_t kAudioFormatFlagIsNonInterleaved = 1U << 5;

// Buffers handed to an IO block. The list has mNumberBuffers entries; the declared array holds
// the first, as in Core Audio, and a list of more is allocated larger: allocateAudioBufferList
// makes one, and buffersOf gives its entries.
struct AudioBuffer {
    std::uint32_t mNumberChannels = 0;
    std::uint32_t mDataByteSize = 0;
    void* mData = nullptr;
};
struct AudioBufferList {
    std::uint32_t mNumberBuffers = 0;
    AudioBuffer mBuffers[1];
};

// The bytes a list of `numberBuffers` entries takes (never less than the declared record).
constexpr std::size_t audioBufferListSize(std::uint32_t numberBuffers) {
    return offsetof(AudioBufferList, mBuffers) +
           sizeof(AudioBuffer) * (numberBuffers == 0 ? 1 : numberBuffers);
}

struct AudioBufferListDeleter {
    void operator()(AudioBufferList* list) const {
        ::operator delete (list, std::align_val_t{alignof(AudioBufferList)});
    }
};
using AudioBufferListPtr = std::unique_ptr<AudioBufferList, AudioBufferListDeleter>;

// A list with room for `numberBuffers` entries, each empty (no channels, no data), and
// mNumberBuffers set. It owns no sample memory: the caller points each entry's mData at its
// own.
inline AudioBufferListPtr allocateAudioBufferList(std::uint32_t numberBuffers) {
    void* memory = ::operator new (audioBufferListSize(numberBuffers),
                                   std::align_val_t{alignof(AudioBufferList)});
    auto* list = new (memory) AudioBufferList();
    for (std::uint32_t i = 1; i < numberBuffers; ++i) {
        new (&list->mBuffers[i]) AudioBuffer();
    }
    list->mNumberBuffers = numberBuffers;
    return AudioBufferListPtr(list);
}

// The entries of a list, as many as it says it has.
inline std::span<AudioBuffer> buffersOf(AudioBufferList& list) {
    return {list.mBuffers, list.mNumberBuffers};
}
inline std::span<const AudioBuffer> buffersOf(const AudioBufferList& list) {
    return {list.mBuffers, list.mNumberBuffers};
}

inline constexpr std::uint32_t kAudioTimeStampSampleTimeValid = 1U << 0;
inline constexpr std::uint32_t kAudioTimeStampHostTimeValid = 1U << 1;
inline constexpr std::uint32_t kAudioTimeStampRateScalarValid = 1U << 2;
struct AudioTimeStamp {
    double mSampleTime = 0;
    std::uint64_t mHostTime = 0;  // darwin::machAbsoluteTime() ticks
    double mRateScalar = 0;
    std::uint32_t mFlags = 0;
};

// Keys of the aggregate device description.
inline constexpr const char* kAudioAggregateDeviceNameKey = "name";
inline constexpr const char* kAudioAggregateDeviceUIDKey = "uid";
inline constexpr const char* kAudioAggregateDeviceIsPrivateKey = "private";
inline constexpr const char* kAudioAggregateDeviceIsStackedKey = "stacked";
inline constexpr const char* kAudioAggregateDeviceTapAutoStartKey = "tapautostart";
inline constexpr const char* kAudioAggregateDeviceTapListKey = "taps";
inline constexpr const char* kAudioSubTapUIDKey = "uid";
inline constexpr const char* kAudioSubTapDriftCompensationKey = "drift";

// What an object reference weighs in a property value: objects (strings, the tap description)
// travel through the property interface as one pointer.
inline constexpr std::uint32_t kObjectReferenceSize = sizeof(void*);

// What the value of a property holds in the caller's buffer. Most values are plain bytes (a
// scalar or a record); a list of object ids may be read in part; a string or a tap description
// is an object, handed over as one reference of kObjectReferenceSize bytes that the reader owns
// (and releases) and that a writer keeps. Any implementation of the property interface needs this
// table to apply the size rules and to know what it hands out.
enum class PropertyValueKind { plainBytes, objectIdList, stringReference, tapDescriptionReference };
struct PropertyValueShape {
    PropertyValueKind kind = PropertyValueKind::plainBytes;
    std::uint32_t elementSize = 0;  // objectIdList only: a read cut short keeps whole entries
};

// The shape of each property's value; the properties not listed hold plain bytes.
constexpr PropertyValueShape propertyValueShape(AudioObjectPropertySelector selector) {
    switch (selector) {
        case kAudioHardwarePropertyProcessObjectList:
        case kAudioHardwarePropertyDevices:
            return {PropertyValueKind::objectIdList, sizeof(AudioObjectID)};
        case kAudioProcessPropertyBundleID:
        case kAudioTapPropertyUID:
        case kAudioDevicePropertyDeviceUID:
        case kAudioObjectPropertyName:
            return {PropertyValueKind::stringReference, 0};
        case kAudioTapPropertyDescription:
            return {PropertyValueKind::tapDescriptionReference, 0};
        default:
            return {PropertyValueKind::plainBytes, 0};
    }
}

// True for the kinds whose value is one object reference.
constexpr bool holdsObjectReference(PropertyValueKind kind) {
    return kind == PropertyValueKind::stringReference ||
           kind == PropertyValueKind::tapDescriptionReference;
}

// How a tap treats the sound of the processes it records (CATapMuteBehavior).
enum class CATapMuteBehavior : std::int64_t {
    CATapUnmuted = 0,
    CATapMuted = 1,
    CATapMutedWhenTapped = 2
};

}  // namespace coreaudio
