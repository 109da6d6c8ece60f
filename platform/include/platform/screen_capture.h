// ScreenCaptureKit, as far as the capture tool uses it: the shareable content (displays and
// applications), a content filter of one display minus some applications, a stream
// configuration, and a stream that delivers audio sample buffers to an output on a queue and
// tells a delegate when it stops by itself.
//
// The objects are Objective-C objects on a Mac, so here they are std::shared_ptr objects. The
// stream holds its delegate and its outputs weakly, as ScreenCaptureKit does, so that an object
// that owns its stream and is its delegate makes no cycle. Completions and the delegate run on
// the framework's own queue, never on the caller's.
#pragma once

#include "platform/core_media.h"
#include "platform/dispatch.h"
#include "platform/foundation.h"
#include "platform/screen_capture_types.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace screencapture {

using foundation::NSErrorPtr;

class SCDisplay {
  public:
    SCDisplay(std::uint32_t displayID, std::int64_t width, std::int64_t height)
        : displayID_(displayID), width_(width), height_(height) {}
    std::uint32_t displayID() const { return displayID_; }
    std::int64_t width() const { return width_; }
    std::int64_t height() const { return height_; }

  private:
    std::uint32_t displayID_;
    std::int64_t width_;
    std::int64_t height_;
};
using SCDisplayPtr = std::shared_ptr<const SCDisplay>;

class SCRunningApplication {
  public:
    SCRunningApplication(pid_t processID, std::string bundleIdentifier, std::string applicationName)
        : processID_(processID),
          bundleIdentifier_(std::move(bundleIdentifier)),
          applicationName_(std::move(applicationName)) {}
    pid_t processID() const { return processID_; }
    // Empty for an application without one.
    const std::string& bundleIdentifier() const { return bundleIdentifier_; }
    const std::string& applicationName() const { return applicationName_; }

  private:
    pid_t processID_;
    std::string bundleIdentifier_;
    std::string applicationName_;
};
using SCRunningApplicationPtr = std::shared_ptr<const SCRunningApplication>;

// Windows are never captured or excepted by the tool; the type exists for the filter's list.
class SCWindow;
using SCWindowPtr = std::shared_ptr<const SCWindow>;

class SCShareableContent;
using SCShareableContentPtr = std::shared_ptr<const SCShareableContent>;

class SCShareableContent {
  public:
    // Exactly one of content and error is set.
    using CompletionHandler = std::function<void(SCShareableContentPtr content, NSErrorPtr error)>;

    // Asks the system what can be captured. Fails (with an error) while the application may not
    // record the screen; while the user has not answered the prompt, the completion waits for
    // the answer. The completion runs on the framework's queue. Any thread.
    static void getShareableContentExcludingDesktopWindows(bool excludeDesktopWindows,
                                                           bool onScreenWindowsOnly,
                                                           CompletionHandler completionHandler);

    SCShareableContent(std::vector<SCDisplayPtr> displays,
                       std::vector<SCRunningApplicationPtr> applications)
        : displays_(std::move(displays)), applications_(std::move(applications)) {}
    const std::vector<SCDisplayPtr>& displays() const { return displays_; }
    const std::vector<SCRunningApplicationPtr>& applications() const { return applications_; }

  private:
    std::vector<SCDisplayPtr> displays_;
    std::vector<SCRunningApplicationPtr> applications_;
};

// What a stream captures: one display, minus the audio and windows of some applications.
class SCContentFilter {
  public:
    static std::shared_ptr<const SCContentFilter> initWithDisplay(
        SCDisplayPtr display, std::vector<SCRunningApplicationPtr> excludingApplications,
        std::vector<SCWindowPtr> exceptingWindows);

    const SCDisplayPtr& display() const { return display_; }
    const std::vector<SCRunningApplicationPtr>& excludedApplications() const {
        return excludedApplications_;
    }
    const std::vector<SCWindowPtr>& exceptedWindows() const { return exceptedWindows_; }

    SCContentFilter(SCDisplayPtr display, std::vector<SCRunningApplicationPtr> excluded,
                    std::vector<SCWindowPtr> excepted)
        : display_(std::move(display)),
          excludedApplications_(std::move(excluded)),
          exceptedWindows_(std::move(excepted)) {}

  private:
    SCDisplayPtr display_;
    std::vector<SCRunningApplicationPtr> excludedApplications_;
    std::vector<SCWindowPtr> exceptedWindows_;
};
using SCContentFilterPtr = std::shared_ptr<const SCContentFilter>;

// How a stream captures. The defaults are ScreenCaptureKit's: no audio, 48 kHz stereo when
// audio is asked for, the display's own picture size, a frame interval of 0 (as often as the
// screen changes), the cursor shown.
class SCStreamConfiguration {
  public:
    void setCapturesAudio(bool value) { capturesAudio_ = value; }
    bool capturesAudio() const { return capturesAudio_; }
    void setExcludesCurrentProcessAudio(bool value) { excludesCurrentProcessAudio_ = value; }
    bool excludesCurrentProcessAudio() const { return excludesCurrentProcessAudio_; }
    void setSampleRate(std::int64_t value) { sampleRate_ = value; }
    std::int64_t sampleRate() const { return sampleRate_; }
    void setChannelCount(std::int64_t value) { channelCount_ = value; }
    std::int64_t channelCount() const { return channelCount_; }
    void setWidth(std::size_t value) { width_ = value; }
    std::size_t width() const { return width_; }
    void setHeight(std::size_t value) { height_ = value; }
    std::size_t height() const { return height_; }
    void setMinimumFrameInterval(coremedia::CMTime value) { minimumFrameInterval_ = value; }
    coremedia::CMTime minimumFrameInterval() const { return minimumFrameInterval_; }
    void setShowsCursor(bool value) { showsCursor_ = value; }
    bool showsCursor() const { return showsCursor_; }

  private:
    bool capturesAudio_ = false;
    bool excludesCurrentProcessAudio_ = false;
    std::int64_t sampleRate_ = 48000;
    std::int64_t channelCount_ = 2;
    std::size_t width_ = 0;
    std::size_t height_ = 0;
    coremedia::CMTime minimumFrameInterval_ = coremedia::kCMTimeInvalid;
    bool showsCursor_ = true;
};
using SCStreamConfigurationPtr = std::shared_ptr<const SCStreamConfiguration>;

class SCStream;

// Receives a stream's sample buffers. Runs on the queue given when the output was added; the
// sample buffer is valid during the call (retain it to keep it).
class SCStreamOutput {
  public:
    virtual ~SCStreamOutput() = default;
    virtual void streamDidOutputSampleBuffer(SCStream& stream,
                                             coremedia::CMSampleBufferRef sampleBuffer,
                                             SCStreamOutputType type) = 0;
};

// Told when a stream stops by itself (an error of the system, the permission withdrawn), and
// also when a stream stopped by the caller ends with an error. Runs on the framework's queue.
class SCStreamDelegate {
  public:
    virtual ~SCStreamDelegate() = default;
    virtual void streamDidStopWithError(SCStream& stream, NSErrorPtr error) = 0;
};

using SCStreamPtr = std::shared_ptr<SCStream>;

class SCStream {
  public:
    using CompletionHandler = std::function<void(NSErrorPtr error)>;

    // initWithFilter:configuration:delegate:. Builds nothing in the system until it starts.
    static SCStreamPtr initWithFilter(SCContentFilterPtr filter,
                                      SCStreamConfigurationPtr configuration,
                                      std::weak_ptr<SCStreamDelegate> delegate);
    // The system's stream ends with the object; a stream still running is stopped then.
    virtual ~SCStream() = default;

    // addStreamOutput:type:sampleHandlerQueue:error:. Buffers of `type` go to `output` on
    // `sampleHandlerQueue` from the next buffer on. False, with `error` set when given, if the
    // output cannot be added. Any thread.
    virtual bool addStreamOutput(std::weak_ptr<SCStreamOutput> output, SCStreamOutputType type,
                                 dispatch::QueuePtr sampleHandlerQueue, NSErrorPtr* error) = 0;

    // startCaptureWithCompletionHandler:. The completion gets null once buffers flow, or the
    // reason the stream could not start. Returns at once; any thread.
    virtual void startCaptureWithCompletionHandler(CompletionHandler completionHandler) = 0;
    // stopCaptureWithCompletionHandler:. No buffer is delivered once the system has stopped the
    // stream; the completion confirms the stop, and may never come when the system does not
    // answer. Returns at once; any thread.
    virtual void stopCaptureWithCompletionHandler(CompletionHandler completionHandler) = 0;
};

}  // namespace screencapture
