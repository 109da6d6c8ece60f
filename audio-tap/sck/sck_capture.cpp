// Construction, the stream's callbacks, the stop, and the error texts of the stream back-end.
#include "audio-tap/sck/sck_capture.h"

#include "audio-tap/contract/frame_stream.h"
#include "audio-tap/contract/identifiers.h"
#include "audio-tap/contract/product_exclusion.h"
#include "audio-tap/sck/pcm16.h"
#include "common/dispatch_time.h"
#include "common/process_exit.h"
#include "common/queue_check.h"
#include "common/report_tags.h"

#include <optional>
#include <span>

namespace tovrin::audiotap {

using screencapture::SCRunningApplicationPtr;

SckCapture::SckCapture(const StopFlag& stopping)
    : stopping_(stopping),
      sampleQueue_(
          dispatch::makeSerialQueue(streamSampleQueueLabel(), dispatch::Qos::unspecified)) {}

void SckCapture::streamDidOutputSampleBuffer(screencapture::SCStream& /*stream*/,
                                             coremedia::CMSampleBufferRef sampleBuffer,
                                             screencapture::SCStreamOutputType type) {
    // Pictures and invalid buffers leave before the queue check, so only valid audio is required
    // to arrive on sampleQueue_.
    if (type != screencapture::SCStreamOutputType::SCStreamOutputTypeAudio ||
        !coremedia::CMSampleBufferIsValid(sampleBuffer)) {
        return;
    }
    TOVRIN_CHECK_ON_QUEUE(sampleQueue_);
    const auto payload = pcm16(sampleBuffer);
    // A buffer that cannot be converted leaves a gap, not a shift: the next frame takes its time
    // from its own buffer.
    if (!payload) {
        return;
    }
    const double seconds = coremedia::CMTimeGetSeconds(
        coremedia::CMSampleBufferGetPresentationTimeStamp(sampleBuffer));
    // The span only views payload, which stays alive here until writeFrame returns. A presentation
    // time of 12.5 s is passed as 12500 ms.
    writeFrame(seconds * millisecondsPerSecond, std::as_bytes(std::span(*payload)));
}

void SckCapture::streamDidStopWithError(screencapture::SCStream& /*stream*/,
                                        foundation::NSErrorPtr error) {
    // Tested before the error is looked at, so that a stream ending during the tool's own stop is
    // not reported as a failure.
    if (stopping_.isRaised()) {
        exitProcess(exitNormal);  // the tool is stopping; the error says nothing new
    }
    if (isUserDeclined(error)) {
        reportAndExit(tag::permissionDenied, describe(error), exitPermissionDenied);
    }
    reportAndExit(tag::streamStopped, describe(error), exitFailure);
}

void SckCapture::stop(std::function<void()> then) {
    TOVRIN_CHECK_ON_QUEUE(dispatch::mainQueue());
    if (!stream_) {
        then();
        return;
    }
    // The stop's own error is ignored: whatever it says, the entry layer is ending the capture. The
    // system may never confirm, so the grace timer completes the stop in any case; the entry
    // layer's completion makes the second call harmless.
    stream_->stopCaptureWithCompletionHandler([then](foundation::NSErrorPtr) { then(); });
    // The handler above holds its own copy of `then`. The move has to come after that copy, since
    // a moved-from function has no dependable target left to copy.
    dispatch::after(dispatchTimeAfter(sckStopGraceSeconds), dispatch::mainQueue(), std::move(then));
}

std::string SckCapture::describe(const foundation::NSErrorPtr& error) {
    // start() gets here with a null error when the system returns neither content nor an error.
    if (!error) {
        return "unknown error";
    }
    return error->domain() + " " + std::to_string(error->code()) + ": " +
           error->localizedDescription();
}

bool SckCapture::isUserDeclined(const foundation::NSErrorPtr& error) {
    // A code has meaning only within its domain, so both must match; a null error is no refusal.
    return error && error->domain() == screencapture::SCStreamErrorDomain &&
           error->code() == screencapture::SCStreamErrorUserDeclined;
}

std::vector<SCRunningApplicationPtr> SckCapture::productApplications(
    const std::vector<SCRunningApplicationPtr>& applications, pid_t parentPid) {
    // The parent's identifier is looked up in a pass of its own, because a helper may stand before
    // the parent in the list.
    std::optional<std::string> parentBundle;
    for (const auto& application : applications) {
        if (application && application->processID() == parentPid) {
            parentBundle = application->bundleIdentifier();
            break;
        }
    }
    std::vector<SCRunningApplicationPtr> product;
    // With the parent not listed, no application is excluded; start() still has the stream leave
    // out this process's own audio.
    if (!parentBundle) {
        return product;
    }
    for (const auto& application : applications) {
        if (application && isParentOrHelperBundle(application->bundleIdentifier(), *parentBundle)) {
            product.push_back(application);
        }
    }
    return product;
}

}  // namespace tovrin::audiotap
