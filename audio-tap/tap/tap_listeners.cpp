// A running tap capture: the four property listeners that keep it correct while the system
// changes under it, the watchdog that notices when IO stops, and the trip that ends a capture
// that can no longer be trusted (one report line, teardown and exit 75 on the main queue).
#include "audio-tap/tap/tap_capture.h"
#include "common/core_audio_properties.h"
#include "common/dispatch_time.h"
#include "common/process_exit.h"
#include "common/queue_check.h"
#include "common/report.h"
#include "common/stream_format.h"

#include <algorithm>
#include <set>

namespace tovrin::audiotap {

using namespace coreaudio;

void TapCapture::start() {
    addListener(tapID_, kAudioTapPropertyFormat, [](TapCapture& self) { self.formatChanged(); });
    addListener(
        kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice,
        [](TapCapture& self) { self.trip("device-changed", "default output device changed"); });
    addListener(aggregateID_, kAudioDevicePropertyDeviceIsAlive,
                [](TapCapture& self) { self.aliveChanged(); });
    addListener(kAudioObjectSystemObject, kAudioHardwarePropertyProcessObjectList,
                [](TapCapture& self) { self.processesChanged(); });
    // prepare() read the format and the product's processes before the permission prompt, which
    // may have stayed open for a minute; what changed meanwhile told no listener. Now that the
    // listeners exist, each reaction runs once, on controlQueue like the listeners: a new format
    // rebuilds the converter (queued on ioQueue before the first cycle) and a new helper is left
    // out, each only when something differs from what prepare() found. Any later change fires a
    // listener, which runs after this on the same queue.
    dispatch::sync(controlQueue_, [this] {
        formatChanged();
        processesChanged();
    });
    {
        // Silence is measured from the start.
        std::lock_guard lock(flagsLock_);
        flags_.lastCallbackNanoseconds = dispatch::uptimeNanoseconds();
    }
    if (const OSStatus status = AudioDeviceStart(aggregateID_, ioProcID_.value_or(nullptr));
        status != 0) {
        tearDown();
        fail("start-failed", "audio-device-start " + std::to_string(status), exitFailure);
    }
    watchdog_ = dispatch::makeTimerSource(controlQueue_);
    watchdog_->setTimer(dispatchTimeAfter(tapWatchdogIntervalSeconds),
                        timerInterval(tapWatchdogIntervalSeconds), 0);
    watchdog_->setEventHandler([weak = weak_from_this()] {
        // Runs on controlQueue.
        if (auto self = weak.lock()) {
            self->checkStall();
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
        report("listener-failed", std::to_string(selector));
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
    report("format-changed", describeFormat(*format));
    const auto rateAddress = globalAddress(kAudioDevicePropertyNominalSampleRate);
    const double rate = format->mSampleRate;
    AudioObjectSetPropertyData(aggregateID_, &rateAddress, 0, nullptr, sizeof rate, &rate);
    // Cycles that run before the rebuild still use the previous converter.
    dispatch::async(ioQueue_, [weak = weak_from_this(), newFormat = *format] {
        // Runs on ioQueue.
        auto self = weak.lock();
        if (self && !self->rebuildConverter(newFormat)) {
            self->trip("device-changed", "no converter for " + describeFormat(newFormat));
        }
    });
}

void TapCapture::aliveChanged() {
    TOVRIN_CHECK_ON_QUEUE(controlQueue_);
    // Only a readable "not alive" trips: a device that vanishes without one is the watchdog's.
    const auto alive = readValue<std::uint32_t>(aggregateID_, kAudioDevicePropertyDeviceIsAlive, 0);
    if (alive && *alive == 0) {
        trip("device-changed", "aggregate device is gone");
    }
}

void TapCapture::processesChanged() {
    TOVRIN_CHECK_ON_QUEUE(controlQueue_);
    std::vector<AudioObjectID> now = tovrinProcessObjects();
    if (std::set<AudioObjectID>(now.begin(), now.end()) ==
        std::set<AudioObjectID>(excludedProcesses_.begin(), excludedProcesses_.end())) {
        return;
    }
    excludedProcesses_ = std::move(now);
    // The new list stays recorded even if the write fails: it is tried again only when the list
    // changes once more.
    description_.mutableGet()->setProcesses(excludedProcesses_);
    const auto address = globalAddress(kAudioTapPropertyDescription);
    const CATapDescription* reference = description_.get();
    if (const OSStatus status = AudioObjectSetPropertyData(tapID_, &address, 0, nullptr,
                                                           kObjectReferenceSize, &reference);
        status != 0) {
        report("exclude-update-failed", std::to_string(status));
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
    trip("stalled", "no audio callback for " +
                        std::to_string(tapStallNanoseconds / dispatch::nanosecondsPerSecond) +
                        " s");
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
