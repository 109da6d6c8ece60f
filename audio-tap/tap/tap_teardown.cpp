// Teardown of the process-tap back-end: everything it holds in Core Audio and Dispatch, once, in
// a fixed order (watchdog, listeners, device stop, drain, IO block, aggregate device, tap), never
// waiting more than 2 s for an IO cycle that is still running.
#include "audio-tap/tap/tap_capture.h"
#include "common/dispatch_time.h"
#include "common/report.h"
#include "common/report_tags.h"

namespace tovrin::audiotap {

using namespace coreaudio;

void TapCapture::tearDown() {
    {
        std::lock_guard lock(flagsLock_);
        if (flags_.isStopping) {
            return;  // only the first call does the work
        }
        flags_.isStopping = true;
    }
    if (watchdog_) {
        watchdog_->cancel();
    }
    for (const ListenerEntry& entry : listeners_) {
        AudioObjectRemovePropertyListenerBlock(entry.object, &entry.address, controlQueue_,
                                               entry.listener);
    }
    listeners_.clear();
    if (ioProcID_) {
        AudioDeviceStop(aggregateID_, *ioProcID_);
        // ioQueue is serial: the signal runs after any cycle that was running or queued. The
        // cycles still waiting for the rate check's verdict are written first, at the rate of
        // now: they were captured before the stop.
        auto drained = dispatch::makeSemaphore(0);
        dispatch::async(ioQueue_, [weak = weak_from_this(), drained] {
            // Runs on ioQueue.
            if (auto self = weak.lock()) {
                self->releaseHeldCycles();
            }
            drained->signal();
        });
        if (!drained->wait(dispatchTimeAfter(tapDrainTimeoutSeconds))) {
            report(tag::teardownTimeout, "callback still running, leaving the tap to the system");
            return;
        }
        AudioDeviceDestroyIOProcID(aggregateID_, *ioProcID_);
    }
    if (aggregateID_ != 0) {
        AudioHardwareDestroyAggregateDevice(aggregateID_);
    }
    if (tapID_ != 0) {
        AudioHardwareDestroyProcessTap(tapID_);
    }
}

void TapCapture::stop(std::function<void()> then) {
    tearDown();
    then();
}

}  // namespace tovrin::audiotap
