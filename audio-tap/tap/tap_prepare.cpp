// Preparation of the process-tap back-end: the tap, the private aggregate device around it, the
// converter and the IO block, then the permission probe. Runs on the start-up thread and
// blocks it: up to about 2 s for the device to come alive, up to 90 s for the prompt.
#include "audio-tap/contract/identifiers.h"
#include "audio-tap/tap/tap_capture.h"
#include "common/core_audio_properties.h"
#include "common/dispatch_time.h"
#include "common/stream_format.h"
#include "platform/darwin.h"

#include <chrono>
#include <thread>

namespace tovrin::audiotap {

using namespace coreaudio;

namespace {

std::string withStatus(std::string_view text, OSStatus status) {
    return std::string(text) + std::to_string(status);
}

// The aggregate device's description: private, not stacked, the tap its only member (named by
// the tap's UUID) with drift compensation, under a UID of its own.
cf::Dictionary aggregateDescription(const std::string& tapUuid) {
    const std::string uid = aggregateDeviceUid(darwin::uuidString(darwin::makeRandomUuid()));
    cf::Dictionary subTap{{kAudioSubTapUIDKey, cf::Value(tapUuid)},
                          {kAudioSubTapDriftCompensationKey, cf::Value(true)}};
    return cf::Dictionary{
        {kAudioAggregateDeviceNameKey, cf::Value(std::string(tapDeviceName))},
        {kAudioAggregateDeviceUIDKey, cf::Value(uid)},
        {kAudioAggregateDeviceIsPrivateKey, cf::Value(true)},
        {kAudioAggregateDeviceIsStackedKey, cf::Value(false)},
        {kAudioAggregateDeviceTapAutoStartKey, cf::Value(false)},
        {kAudioAggregateDeviceTapListKey, cf::Value(cf::Array{cf::Value(std::move(subTap))})},
    };
}

}  // namespace

std::optional<TapError> TapCapture::prepare() {
    // Noted before anything else, so that start() sees a change during the permission prompt.
    defaultOutputDevice_ = readValue<AudioObjectID>(kAudioObjectSystemObject,
                                                    kAudioHardwarePropertyDefaultOutputDevice, 0)
                               .value_or(0);
    describeTapWithoutProduct();
    // Each step uses what the steps before it made. The first that fails ends the preparation;
    // what was made stays recorded for tearDown().
    for (const auto step :
         {&TapCapture::createTap, &TapCapture::readTapFormat, &TapCapture::createAggregateDevice,
          &TapCapture::waitUntilAggregateIsAlive, &TapCapture::runAggregateAtTapRate,
          &TapCapture::buildFirstConverter, &TapCapture::createIoBlock,
          &TapCapture::probePermission}) {
        if (auto error = (this->*step)()) {
            return error;
        }
    }
    return std::nullopt;
}

void TapCapture::describeTapWithoutProduct() {
    // Everything but the product's processes, mono, private, and unmuted so that the tapped audio
    // still plays.
    excludedProcesses_ = tovrinProcessObjects();
    description_ = cf::Ref<CATapDescription>::adopt(
        CATapDescription::stereoGlobalTapButExcludeProcesses(excludedProcesses_));
    CATapDescription* description = description_.mutableGet();
    description->setName(std::string(tapDeviceName));
    description->setUUID(darwin::uuidString(darwin::makeRandomUuid()));
    description->setMono(true);
    description->setPrivate(true);
    description->setMuteBehavior(CATapMuteBehavior::CATapUnmuted);
}

std::optional<TapError> TapCapture::createTap() {
    AudioObjectID tap = 0;
    if (const OSStatus status = AudioHardwareCreateProcessTap(description_.get(), &tap);
        status != 0) {
        return TapError::unavailable(withStatus("create-process-tap ", status));
    }
    tapID_ = tap;
    return std::nullopt;
}

std::optional<TapError> TapCapture::readTapFormat() {
    const auto format = readValue<AudioStreamBasicDescription>(tapID_, kAudioTapPropertyFormat, {});
    if (!format) {
        return TapError::unavailable("tap-format");
    }
    tapFormat_ = *format;
    return std::nullopt;
}

std::optional<TapError> TapCapture::createAggregateDevice() {
    AudioObjectID aggregate = 0;
    if (const OSStatus status = AudioHardwareCreateAggregateDevice(
            aggregateDescription(description_.get()->UUID()), &aggregate);
        status != 0) {
        return TapError::unavailable(withStatus("create-aggregate-device ", status));
    }
    aggregateID_ = aggregate;
    return std::nullopt;
}

std::optional<TapError> TapCapture::waitUntilAggregateIsAlive() {
    for (std::int64_t attempt = 0; attempt < aggregateAliveAttempts; ++attempt) {
        const auto value =
            readValue<std::uint32_t>(aggregateID_, kAudioDevicePropertyDeviceIsAlive, 0);
        if (value && *value != 0) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(aggregateAliveIntervalSeconds));
    }
    return TapError::unavailable("aggregate-device not alive");
}

std::optional<TapError> TapCapture::runAggregateAtTapRate() {
    const auto rateAddress = globalAddress(kAudioDevicePropertyNominalSampleRate);
    const double rate = tapFormat_.mSampleRate;
    if (AudioObjectSetPropertyData(aggregateID_, &rateAddress, 0, nullptr, sizeof rate, &rate) !=
        0) {
        return TapError::unavailable("aggregate-device rate");
    }
    return std::nullopt;
}

std::optional<TapError> TapCapture::buildFirstConverter() {
    // Built where it is used; ioQueue is idle, since the device has not started.
    bool converted = false;
    dispatch::sync(ioQueue_, [this, &converted] { converted = rebuildConverter(tapFormat_); });
    if (!converted) {
        return TapError::unavailable("converter for " + describeFormat(tapFormat_));
    }
    return std::nullopt;
}

std::optional<TapError> TapCapture::createIoBlock() {
    // The block holds the capture weakly: the system's reference must not keep it alive.
    std::weak_ptr<TapCapture> weak = weak_from_this();
    AudioDeviceIOProcID ioProc = nullptr;
    const OSStatus ioStatus = AudioDeviceCreateIOProcIDWithBlock(
        &ioProc, aggregateID_, ioQueue_,
        [weak](const AudioTimeStamp*, const AudioBufferList* inputData,
               const AudioTimeStamp* inputTime, AudioBufferList*, const AudioTimeStamp*) {
            // Runs on ioQueue.
            if (auto self = weak.lock()) {
                self->writeCycleAsFrame(inputData, inputTime);
            }
        });
    if (ioStatus != 0 || ioProc == nullptr) {
        return TapError::unavailable(withStatus("create-io-proc ", ioStatus));
    }
    ioProcID_ = ioProc;
    return std::nullopt;
}

// Confirms the permission by using the tap: reads its description and writes it back.
std::optional<TapError> TapCapture::probePermission() {
    struct Outcome {
        std::optional<TapError> error;
    };
    auto outcome = std::make_shared<Outcome>();
    auto answered = dispatch::makeSemaphore(0);
    // The worker holds the capture strongly: after a timeout it may still run, and its outcome
    // is then ignored.
    dispatch::async(dispatch::globalQueue(dispatch::Qos::userInitiated), [self = shared_from_this(),
                                                                          outcome, answered] {
        const auto address = globalAddress(kAudioTapPropertyDescription);
        const cf::Object* reference = nullptr;
        std::uint32_t size = kObjectReferenceSize;
        const OSStatus read =
            AudioObjectGetPropertyData(self->tapID_, &address, 0, nullptr, &size, &reference);
        if (read != 0 || reference == nullptr) {
            cf::CFRelease(reference);
            outcome->error = TapError::permissionDenied(withStatus("read tap description ", read));
        } else {
            const auto owned = cf::Ref<cf::Object>::adopt(reference);
            const OSStatus write = AudioObjectSetPropertyData(self->tapID_, &address, 0, nullptr,
                                                              kObjectReferenceSize, &reference);
            if (write != 0) {
                outcome->error =
                    TapError::permissionDenied(withStatus("write tap description ", write));
            }
        }
        answered->signal();
    });
    if (!answered->wait(dispatchTimeAfter(tapProbeTimeoutSeconds))) {
        return TapError::permissionDenied(
            "no answer to the permission prompt in " +
            std::to_string(static_cast<std::int64_t>(tapProbeTimeoutSeconds)) + " s");
    }
    return outcome->error;
}

}  // namespace tovrin::audiotap
