// The screen-capture-stream back-end: the audio of a ScreenCaptureKit stream of the first
// display, set up for audio only (16 kHz mono asked of the system, a 2 x 2 picture at most once
// a second that nobody consumes), minus the product's own applications and this process.
//
// Queues: construction and start() run on the start job's thread, and start() waits there for
// the system's completions; sample buffers arrive on sampleQueue, which converts and writes
// them; the stream's stop and the "stopped with error" call come on the framework's queue; the
// entry layer calls stop() on the main queue. Nothing here takes a lock: `stream_` is written once
// by start(), before the capture is adopted, and read by stop() only after adoption, which hands
// the capture to the main queue and so orders the two.
#pragma once

#include "audio-tap/contract/capture.h"
#include "audio-tap/contract/stop_flag.h"
#include "platform/dispatch.h"
#include "platform/screen_capture.h"

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tovrin::audiotap {

// The width and the height of the stream's pictures. A screen-capture stream makes pictures
// whatever it is asked for; nobody reads them, so they are asked to be as small as can be.
inline constexpr std::int64_t unreadVideoSidePixels = 2;
inline constexpr double sckStopGraceSeconds = 1.0;

class SckCapture : public Capture,
                   public screencapture::SCStreamOutput,
                   public screencapture::SCStreamDelegate,
                   public std::enable_shared_from_this<SckCapture> {
  public:
    // Creates the sample queue; asks the system nothing. `stopping` is the entry layer's flag,
    // raised once the entry layer has begun to stop the tool; it must outlive the capture (the
    // entry layer's never dies). The caller's thread.
    explicit SckCapture(const StopFlag& stopping);
    SckCapture(const SckCapture&) = delete;
    SckCapture& operator=(const SckCapture&) = delete;

    // Finds the display and the product's applications, builds and starts the stream, and
    // returns once buffers flow; every failure ends the process with its report line. Runs on
    // the start job's thread, which it blocks while the system answers.
    void start();
    // Asks the stream to stop and calls `then` when the system confirms, and in any case on the
    // main queue after sckStopGraceSeconds; so `then` may run twice. Without a stream, calls
    // `then` before it returns. Runs on the main queue.
    void stop(std::function<void()> then) override;

    // Converts an audio buffer and writes it as one frame stamped with its presentation time.
    // Runs on sampleQueue.
    void streamDidOutputSampleBuffer(screencapture::SCStream& stream,
                                     coremedia::CMSampleBufferRef sampleBuffer,
                                     screencapture::SCStreamOutputType type) override;
    // The stream ended by itself: status 0 while the entry layer stops, else the report and 77
    // or 1. Runs on the framework's queue.
    void streamDidStopWithError(screencapture::SCStream& stream,
                                foundation::NSErrorPtr error) override;

    // "<domain> <code>: <description>", the message of every report about an error.
    static std::string describe(const foundation::NSErrorPtr& error);
    // True for the user's refusal to let the application record the screen.
    static bool isUserDeclined(const foundation::NSErrorPtr& error);
    // The content's applications that are the product's: the parent process's application (the
    // first with that process id) and those whose identifiers extend its identifier.
    static std::vector<screencapture::SCRunningApplicationPtr> productApplications(
        const std::vector<screencapture::SCRunningApplicationPtr>& applications, pid_t parentPid);

  private:
    const StopFlag& stopping_;
    dispatch::QueuePtr sampleQueue_;
    screencapture::SCStreamPtr stream_;
};

}  // namespace tovrin::audiotap
