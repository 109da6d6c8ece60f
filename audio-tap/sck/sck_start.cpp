// The start of the stream back-end: shareable content, the exclusion of the product's
// applications, the filter and configuration, the stream, its audio output, and the start.
// Runs on the start job's thread, which waits here for each of the system's completions.
#include "audio-tap/sck/sck_capture.h"
#include "common/report_tags.h"

#include "audio-tap/contract/frame_stream.h"
#include "common/process_exit.h"
#include "common/report.h"
#include "platform/darwin.h"

namespace tovrin::audiotap {

namespace {

using namespace screencapture;

// One second between pictures: the least the stream allows of the video nobody reads.
const coremedia::CMTime& videoFrameInterval() {
    static const coremedia::CMTime interval = coremedia::CMTimeMake(1, 1);
    return interval;
}

// Waits for the system's answer to an asynchronous request. The wait has no bound: the
// shareable-content query may be waiting for the user, and the host ends a tool that hangs.
template <typename Result>
class Answer {
  public:
    void give(Result result) {
        result_ = std::move(result);
        ready_->signal();
    }
    Result take() {
        ready_->wait(dispatch::timeForever);
        return std::move(result_);
    }

  private:
    dispatch::SemaphorePtr ready_ = dispatch::makeSemaphore(0);
    Result result_{};
};

struct ContentAnswer {
    SCShareableContentPtr content;
    foundation::NSErrorPtr error;
};

// A failed output or start: the user's refusal is the missing permission, the rest a failure.
[[noreturn]] void failStart(const foundation::NSErrorPtr& error) {
    if (SckCapture::isUserDeclined(error)) {
        reportAndExit(tag::permissionDenied, SckCapture::describe(error), exitPermissionDenied);
    }
    reportAndExit(tag::startFailed, SckCapture::describe(error), exitFailure);
}

}  // namespace

void SckCapture::start() {
    auto contentAnswer = std::make_shared<Answer<ContentAnswer>>();
    SCShareableContent::getShareableContentExcludingDesktopWindows(
        /*excludeDesktopWindows=*/false, /*onScreenWindowsOnly=*/true,
        [contentAnswer](SCShareableContentPtr content, foundation::NSErrorPtr error) {
            contentAnswer->give({std::move(content), std::move(error)});
        });
    auto [content, contentError] = contentAnswer->take();
    if (contentError || !content) {
        // Whatever the system says, no content means no permission to record the screen.
        reportAndExit(tag::permissionDenied, describe(contentError), exitPermissionDenied);
    }
    if (content->displays().empty()) {
        reportAndExit(tag::noDisplay, "no display to capture", exitFailure);
    }
    const SCDisplayPtr display = content->displays().front();

    auto filter = SCContentFilter::initWithDisplay(
        display, productApplications(content->applications(), darwin::getppid()), {});

    auto configuration = std::make_shared<SCStreamConfiguration>();
    configuration->setCapturesAudio(true);
    configuration->setExcludesCurrentProcessAudio(true);
    configuration->setSampleRate(targetSampleRate);
    configuration->setChannelCount(1);
    configuration->setWidth(static_cast<std::size_t>(unreadVideoSidePixels));
    configuration->setHeight(static_cast<std::size_t>(unreadVideoSidePixels));
    configuration->setMinimumFrameInterval(videoFrameInterval());
    configuration->setShowsCursor(false);

    auto stream =
        SCStream::initWithFilter(std::move(filter), std::move(configuration), weak_from_this());
    foundation::NSErrorPtr outputError;
    if (!stream->addStreamOutput(weak_from_this(), SCStreamOutputType::SCStreamOutputTypeAudio,
                                 sampleQueue_, &outputError)) {
        failStart(outputError);
    }

    // Before the start, so the host knows the back-end even when the start is refused.
    report(tag::capture, "sck");
    auto startAnswer = std::make_shared<Answer<foundation::NSErrorPtr>>();
    stream->startCaptureWithCompletionHandler(
        [startAnswer](foundation::NSErrorPtr error) { startAnswer->give(std::move(error)); });
    if (auto startError = startAnswer->take()) {
        failStart(startError);
    }
    stream_ = std::move(stream);
}

}  // namespace tovrin::audiotap
