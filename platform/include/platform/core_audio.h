// Core Audio, as far as the tools use it: object properties and their listeners, process taps,
// private aggregate devices, and IO blocks.
//
// Statuses are signed 32-bit values (0 is success); four-character codes keep their numeric
// values. Out-parameters and in/out sizes behave as Core Audio's: a read that delivers fewer
// bytes than asked leaves the rest of the caller's buffer as it was, and writes the delivered
// size back. Object values (strings, the tap description) are handed out as one owned
// reference, which the caller releases with cf::CFRelease.
#pragma once

#include "platform/core_audio_types.h"
#include "platform/core_foundation.h"
#include "platform/dispatch.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace coreaudio {

// The description a process tap is created from (CATapDescription). A reference-counted
// object: created with one reference, passed by reference through the 'tdsc' property.
class CATapDescription final : public cf::Object {
  public:
    // A stereo tap of all output but that of the given process objects (one reference).
    static CATapDescription* stereoGlobalTapButExcludeProcesses(
        std::vector<AudioObjectID> processes);

    void setName(std::string name) { name_ = std::move(name); }
    const std::string& name() const { return name_; }
    // The UUID in its 36-character text form.
    void setUUID(std::string uuid) { uuid_ = std::move(uuid); }
    const std::string& UUID() const { return uuid_; }
    void setMono(bool mono) { mono_ = mono; }
    bool isMono() const { return mono_; }
    void setPrivate(bool isPrivate) { private_ = isPrivate; }
    bool isPrivate() const { return private_; }
    void setMuteBehavior(CATapMuteBehavior behavior) { muteBehavior_ = behavior; }
    CATapMuteBehavior muteBehavior() const { return muteBehavior_; }
    void setProcesses(std::vector<AudioObjectID> processes) { processes_ = std::move(processes); }
    const std::vector<AudioObjectID>& processes() const { return processes_; }
    // True for a tap that records everything but `processes`; the only kind the tools make.
    bool isExclusive() const { return exclusive_; }
    void setExclusive(bool exclusive) { exclusive_ = exclusive; }

  private:
    std::string name_;
    std::string uuid_;
    bool mono_ = false;
    bool private_ = false;
    bool exclusive_ = true;
    CATapMuteBehavior muteBehavior_ = CATapMuteBehavior::CATapUnmuted;
    std::vector<AudioObjectID> processes_;
};

// Property listeners. The registration is the shared block itself: removing a listener takes
// the same object, address, queue and block, and removes exactly that registration.
using AudioObjectPropertyListenerFunction =
    std::function<void(std::uint32_t numberAddresses, const AudioObjectPropertyAddress* addresses)>;
using AudioObjectPropertyListenerBlock = std::shared_ptr<const AudioObjectPropertyListenerFunction>;
inline AudioObjectPropertyListenerBlock makeListenerBlock(AudioObjectPropertyListenerFunction f) {
    return std::make_shared<const AudioObjectPropertyListenerFunction>(std::move(f));
}

// IO blocks: run on the queue given at creation, once per IO cycle while the device runs.
// Runs on that queue. The buffers are valid only during the call.
using AudioDeviceIOBlock = std::function<void(
    const AudioTimeStamp* now, const AudioBufferList* inputData, const AudioTimeStamp* inputTime,
    AudioBufferList* outputData, const AudioTimeStamp* outputTime)>;
struct OpaqueAudioDeviceIOProc;
using AudioDeviceIOProcID = OpaqueAudioDeviceIOProc*;

// Properties. Every call may block the calling thread while the system answers (a description
// read may wait for the user's answer to the permission prompt). Any thread.
OSStatus AudioObjectGetPropertyDataSize(AudioObjectID object,
                                        const AudioObjectPropertyAddress* address,
                                        std::uint32_t qualifierDataSize, const void* qualifierData,
                                        std::uint32_t* outDataSize);
OSStatus AudioObjectGetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                    std::uint32_t qualifierDataSize, const void* qualifierData,
                                    std::uint32_t* ioDataSize, void* outData);
OSStatus AudioObjectSetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                    std::uint32_t qualifierDataSize, const void* qualifierData,
                                    std::uint32_t dataSize, const void* data);
OSStatus AudioObjectAddPropertyListenerBlock(AudioObjectID object,
                                             const AudioObjectPropertyAddress* address,
                                             const dispatch::QueuePtr& queue,
                                             const AudioObjectPropertyListenerBlock& listener);
// Once it returns, the listener is not called again.
OSStatus AudioObjectRemovePropertyListenerBlock(AudioObjectID object,
                                                const AudioObjectPropertyAddress* address,
                                                const dispatch::QueuePtr& queue,
                                                const AudioObjectPropertyListenerBlock& listener);

// Taps and aggregate devices.
OSStatus AudioHardwareCreateProcessTap(const CATapDescription* description,
                                       AudioObjectID* outTapID);
OSStatus AudioHardwareDestroyProcessTap(AudioObjectID tap);
OSStatus AudioHardwareCreateAggregateDevice(const cf::Dictionary& description,
                                            AudioObjectID* outDeviceID);
OSStatus AudioHardwareDestroyAggregateDevice(AudioObjectID device);

// IO.
OSStatus AudioDeviceCreateIOProcIDWithBlock(AudioDeviceIOProcID* outIOProcID, AudioObjectID device,
                                            const dispatch::QueuePtr& queue,
                                            AudioDeviceIOBlock block);
OSStatus AudioDeviceDestroyIOProcID(AudioObjectID device, AudioDeviceIOProcID ioProc);
OSStatus AudioDeviceStart(AudioObjectID device, AudioDeviceIOProcID ioProc);
// Once it returns, no new IO cycle starts for that IO proc; one already running may finish.
OSStatus AudioDeviceStop(AudioObjectID device, AudioDeviceIOProcID ioProc);

}  // namespace coreaudio
