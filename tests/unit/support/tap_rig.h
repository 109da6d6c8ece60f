// A process tap inside a private aggregate device with one IO proc, made the way the capture
// tool makes them, and torn down in the tool's order when the rig goes out of scope.
#pragma once

#include "support/simulator_fixture.h"

#include <platform/core_foundation.h>
#include <platform/darwin.h>

namespace core_audio_test {

// Call createTap(), createDevice() and createIoProc() in that order, as each uses what the one
// before it stored. A zero id or null proc marks a stage with nothing to undo, so a rig that
// failed halfway is still torn down correctly. Copying is deleted because two rigs would destroy
// the same objects.
struct TapRig {
    cf::Ref<CATapDescription> description;
    AudioObjectID tap = 0;
    AudioObjectID device = 0;
    AudioDeviceIOProcID proc = nullptr;

    TapRig() = default;
    TapRig(const TapRig&) = delete;
    TapRig& operator=(const TapRig&) = delete;
    ~TapRig() { tearDown(); }

    OSStatus createTap(std::vector<AudioObjectID> excluded = {}, bool mono = false) {
        // The description stays in the rig after the tap is made, because createDevice() refers to
        // the tap by its UUID.
        description = cf::Ref<CATapDescription>::adopt(
            CATapDescription::stereoGlobalTapButExcludeProcesses(std::move(excluded)));
        description.mutableGet()->setName("test tap");
        description.mutableGet()->setMono(mono);
        description.mutableGet()->setPrivate(true);
        return AudioHardwareCreateProcessTap(description.get(), &tap);
    }

    OSStatus createDevice() {
        cf::Dictionary tapEntry{{kAudioSubTapUIDKey, description->UUID()},
                                {kAudioSubTapDriftCompensationKey, true}};
        cf::Dictionary deviceDescription{
            {kAudioAggregateDeviceNameKey, "test device"},
            {kAudioAggregateDeviceUIDKey,
             "com.tovrin.test." + darwin::uuidString(darwin::makeRandomUuid())},
            {kAudioAggregateDeviceIsPrivateKey, true},
            {kAudioAggregateDeviceIsStackedKey, false},
            {kAudioAggregateDeviceTapAutoStartKey, false},
            {kAudioAggregateDeviceTapListKey, cf::Array{cf::Value(tapEntry)}}};
        return AudioHardwareCreateAggregateDevice(deviceDescription, &device);
    }

    // This only registers the block; the caller starts the device.
    OSStatus createIoProc(const dispatch::QueuePtr& queue, AudioDeviceIOBlock block) {
        return AudioDeviceCreateIOProcIDWithBlock(&proc, device, queue, std::move(block));
    }

    // Undoes creation in reverse: IO stops before its proc is destroyed, and the device goes
    // before the tap it lists. Resetting each handle makes a second call, such as the destructor's
    // after an explicit one, do nothing.
    void tearDown() {
        if (proc != nullptr) {
            AudioDeviceStop(device, proc);
            AudioDeviceDestroyIOProcID(device, proc);
            proc = nullptr;
        }
        if (device != 0) {
            AudioHardwareDestroyAggregateDevice(device);
            device = 0;
        }
        if (tap != 0) {
            AudioHardwareDestroyProcessTap(tap);
            tap = 0;
        }
    }
};

// T must have the property's exact layout, because the bytes are written straight into `value` and
// the size returned is not passed on.
template <typename T>
OSStatus readProperty(AudioObjectID object, AudioObjectPropertySelector selector, T& value) {
    const auto address = globalAddress(selector);
    std::uint32_t size = sizeof value;
    return AudioObjectGetPropertyData(object, &address, 0, nullptr, &size, &value);
}

template <typename T>
OSStatus writeProperty(AudioObjectID object, AudioObjectPropertySelector selector, const T& value) {
    const auto address = globalAddress(selector);
    return AudioObjectSetPropertyData(object, &address, 0, nullptr, sizeof value, &value);
}

}  // namespace core_audio_test
