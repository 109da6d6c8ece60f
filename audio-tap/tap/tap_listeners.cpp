// A running tap capture: the property listeners that keep it correct while the system changes
// under it, the watchdog that notices when IO stops or a tap delivers only zeros while something
// it captures plays, and the trip that ends a capture that can no longer be trusted (one report
// line, teardown and exit 75 on the main queue).
#include "audio-tap/tap/tap_capture.h"
#include "common/core_audio_properties.h"
#include "common/dispatch_time.h"
#include "common/process_exit.h"
#include "common/queue_check.h"
#include "common/report.h"
#include "common/report_tags.h"
#include "common/stream_format.h"

#include <algorithm>
#include <set>

namespace tovrin::audiotap {

using namespace coreaudio;

void TapCapture::start() {
    addListener(tapID_, kAudioTapPropertyFormat, [](TapCapture& self) { self.formatChanged(); });
    addListener(
        kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice,
        [](TapCapture& self) { self.trip(tag::deviceChanged, "default output device changed"); });
    addListener(aggregateID_, kAudioDevicePropertyDeviceIsAlive,
                [](TapCapture& self) { self.aliveChanged(); });
    addListener(kAudioObjectSystemObject, kAudioHardwarePropertyProcessObjectList,
                [](TapCapture& self) { self.processesChanged(); });
    // The aggregate device follows its clock device's rate, which a Bluetooth headset changes
    // when it takes its call profile, while the tap's format may go on saying the old one.
    addListener(aggregateID_, kAudioDevicePropertyNominalSampleRate,
                [](TapCapture& self) { self.nominalRateChanged(); });
    // Every object id is stale once the audio server has restarted: only a new run recovers,
    // and the stall watchdog would take 10 s to say so.
    addListener(kAudioObjectSystemObject, kAudioHardwarePropertyServiceRestarted,
                [](TapCapture& self) {
                    self.trip(tag::audioServerRestarted, "the audio server restarted");
                });
    // prepare() read the format, the default device and the product's processes before the
    // permission prompt, which may have stayed open for a minute; what changed meanwhile told no
    // listener. Now that the listeners exist, each reaction runs once, on controlQueue like the
    // listeners: a new device ends the run, a new format rebuilds the converter (queued on
    // ioQueue before the first cycle) and a new helper is left out, each only when something
    // differs from what prepare() found. Any later change fires a listener, which runs after
    // this on the same queue.
    dispatch::sync(controlQueue_, [this] {
        defaultDeviceChanged();
        formatChanged();
        processesChanged();
    });
    {
        // Silence, and the dead tap's zeros, are measured from the start.
        std::lock_guard lock(flagsLock_);
        flags_.lastCallbackNanoseconds = dispatch::uptimeNanoseconds();
        flags_.lastSoundNanoseconds = flags_.lastCallbackNanoseconds;
    }
    if (const OSStatus status = AudioDeviceStart(aggregateID_, ioProcID_.value_or(nullptr));
        status != 0) {
        tearDown();
        reportAndExit(tag::startFailed, "audio-device-start " + std::to_string(status),
                      exitFailure);
    }
    watchdog_ = dispatch::makeTimerSource(controlQueue_);
    watchdog_->setTimer(dispatchTimeAfter(tapWatchdogIntervalSeconds),
                        timerInterval(tapWatchdogIntervalSeconds), 0);
    watchdog_->setEventHandler([weak = weak_from_this()] {
        // Runs on controlQueue.
        if (auto self = weak.lock()) {
            self->checkStall();
            self->checkSilence();
        }
    });
    watchdog_->resume();
}

void TapCapture::addListener(AudioObjectID object, AudioObjectPropertySelector selector,
                             std::function<void(TapCapture&)> reaction) {
    const AudioObjectPropertyAddress address = globalAddress(selector);
    auto listener = makeListenerBlock([weak = weak_from_this(), reaction = std::move(reaction)](
                                          std::uint32_t, const AudioObjectPropertyAddress*) {
        // Runs on controlQueue.
        if (auto self = weak.lock()) {
            reaction(*self);
        }
    });
    if (AudioObjectAddPropertyListenerBlock(object, &address, controlQueue_, listener) != 0) {
        report(tag::listenerFailed, std::to_string(selector));
        return;
    }
    listeners_.push_back(ListenerEntry{object, address, std::move(listener)});
}

void TapCapture::formatChanged() {
    TOVRIN_CHECK_ON_QUEUE(controlQueue_);
    const auto format = readValue<AudioStreamBasicDescription>(tapID_, kAudioTapPropertyFormat, {});
    if (!format || isSameFormat(*format, tapFormat_)) {
        return;
    }
    tapFormat_ = *format;
    report(tag::formatChanged, describeFormat(*format));
    const auto rateAddress = globalAddress(kAudioDevicePropertyNominalSampleRate);
    const double rate = format->mSampleRate;
    AudioObjectSetPropertyData(aggregateID_, &rateAddress, 0, nullptr, sizeof rate, &rate);
    // Cycles that run before the rebuild still use the previous converter.
    dispatch::async(ioQueue_, [weak = weak_from_this(), newFormat = *format] {
        // Runs on ioQueue.
        auto self = weak.lock();
        if (self && !self->rebuildConverter(newFormat)) {
            self->trip(tag::deviceChanged, "no converter for " + describeFormat(newFormat));
        }
    });
}

void TapCapture::defaultDeviceChanged() {
    TOVRIN_CHECK_ON_QUEUE(controlQueue_);
    if (defaultOutputDevice_ == 0) {
        return;  // prepare() could not read it: nothing to compare
    }
    const auto device = readValue<AudioObjectID>(kAudioObjectSystemObject,
                                                 kAudioHardwarePropertyDefaultOutputDevice, 0);
    if (device && *device != defaultOutputDevice_) {
        trip(tag::deviceChanged, "default output device changed");
    }
}

void TapCapture::nominalRateChanged() {
    TOVRIN_CHECK_ON_QUEUE(controlQueue_);
    const auto rate = readValue<double>(aggregateID_, kAudioDevicePropertyNominalSampleRate, 0.0);
    if (!rate || !(*rate > 0)) {
        return;
    }
    // Taken on ioQueue, where the converter lives; the rate check may have taken it already.
    dispatch::async(ioQueue_, [weak = weak_from_this(), rate = *rate] {
        // Runs on ioQueue.
        auto self = weak.lock();
        if (self && self->sourceFormat_ && self->sourceFormat_->sampleRate() != rate) {
            self->takeRate(rate);
        }
    });
}

void TapCapture::aliveChanged() {
    TOVRIN_CHECK_ON_QUEUE(controlQueue_);
    // Only a readable "not alive" trips: a device that vanishes without one is the watchdog's.
    const auto alive = readValue<std::uint32_t>(aggregateID_, kAudioDevicePropertyDeviceIsAlive, 0);
    if (alive && *alive == 0) {
        trip(tag::deviceChanged, "aggregate device is gone");
    }
}

void TapCapture::processesChanged() {
    TOVRIN_CHECK_ON_QUEUE(controlQueue_);
    std::vector<AudioObjectID> now = tovrinProcessObjects();
    if (std::set<AudioObjectID>(now.begin(), now.end()) ==
        std::set<AudioObjectID>(excludedProcesses_.begin(), excludedProcesses_.end())) {
        return;
    }
    // A process of the product that the tap does not leave out yet.
    const bool productJoined = std::any_of(now.begin(), now.end(), [this](AudioObjectID process) {
        return std::find(excludedProcesses_.begin(), excludedProcesses_.end(), process) ==
               excludedProcesses_.end();
    });
    excludedProcesses_ = std::move(now);
    // The new list stays recorded even if the write fails: it is tried again only when the list
    // changes once more.
    description_.mutableGet()->setProcesses(excludedProcesses_);
    const auto address = globalAddress(kAudioTapPropertyDescription);
    const CATapDescription* reference = description_.get();
    if (const OSStatus status = AudioObjectSetPropertyData(tapID_, &address, 0, nullptr,
                                                           kObjectReferenceSize, &reference);
        status != 0) {
        report(tag::excludeUpdateFailed, std::to_string(status));
        // The product's own audio would be recorded until a new tap leaves it out: a new run
        // makes one. A process that left the list costs nothing.
        if (productJoined) {
            trip(tag::productNotExcluded, "the tap cannot leave out a new process of the product");
        }
    }
}

bool isStalled(std::uint64_t lastCallbackNanoseconds, std::uint64_t nowNanoseconds) {
    // Compared in nanoseconds: whole seconds would let a silence of up to 11 s pass.
    return nowNanoseconds - lastCallbackNanoseconds > tapStallNanoseconds;
}

void TapCapture::checkStall() {
    TOVRIN_CHECK_ON_QUEUE(controlQueue_);
    std::uint64_t last;
    {
        std::lock_guard lock(flagsLock_);
        last = flags_.lastCallbackNanoseconds;
    }
    // Taken after the read, so the difference is never negative.
    if (!isStalled(last, dispatch::uptimeNanoseconds())) {
        return;
    }
    trip(tag::stalled, "no audio callback for " +
                           std::to_string(tapStallNanoseconds / dispatch::nanosecondsPerSecond) +
                           " s");
}

bool isSilentTooLong(std::uint64_t lastSoundNanoseconds, bool heardSound,
                     std::uint64_t lastCallbackNanoseconds, std::uint64_t nowNanoseconds) {
    const bool flowing = nowNanoseconds - lastCallbackNanoseconds < tapFlowingNanoseconds;
    const std::uint64_t limit =
        heardSound ? tapSilentAfterSoundNanoseconds : tapSilentFromStartNanoseconds;
    return flowing && nowNanoseconds - lastSoundNanoseconds > limit;
}

void TapCapture::checkSilence() {
    TOVRIN_CHECK_ON_QUEUE(controlQueue_);
    Flags flags;
    {
        std::lock_guard lock(flagsLock_);
        flags = flags_;
    }
    if (!isSilentTooLong(flags.lastSoundNanoseconds, flags.heardSound,
                         flags.lastCallbackNanoseconds, dispatch::uptimeNanoseconds())) {
        return;
    }
    // A quiet Mac is not a dead tap: only zeros while something the tap captures plays are.
    if (const auto playing = capturedProcessPlaying()) {
        trip(tag::tapSilent, *playing + " is playing but the tap delivers silence");
    }
}

std::optional<std::string> TapCapture::capturedProcessPlaying() const {
    for (const AudioObjectID process :
         readObjectList(kAudioObjectSystemObject, kAudioHardwarePropertyProcessObjectList)) {
        if (std::find(excludedProcesses_.begin(), excludedProcesses_.end(), process) !=
            excludedProcesses_.end()) {
            continue;
        }
        const auto pid = readValue<std::int32_t>(process, kAudioProcessPropertyPID, 0);
        if (!pid || *pid == ownPid_) {
            continue;
        }
        const auto running =
            readValue<std::uint32_t>(process, kAudioProcessPropertyIsRunningOutput, 0);
        if (!running || *running == 0) {
            continue;
        }
        const auto bundle = readString(process, kAudioProcessPropertyBundleID);
        return bundle && !bundle->empty() ? *bundle : "pid " + std::to_string(*pid);
    }
    return std::nullopt;
}

void TapCapture::trip(std::string_view tag, std::string_view message) {
    {
        std::lock_guard lock(flagsLock_);
        if (flags_.isStopping) {
            return;  // once teardown has begun, nothing more is reported
        }
    }
    report(tag, message);
    // The closure holds the capture strongly: it must outlive the queue hop.
    dispatch::async(dispatch::mainQueue(), [self = shared_from_this()] {
        // Runs on the main queue.
        self->tearDown();
        exitProcess(exitRestartable);
    });
}

}  // namespace tovrin::audiotap
