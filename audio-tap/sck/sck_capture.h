// The screen-capture-stream back-end: the audio of a ScreenCaptureKit stream set up for audio
// only.
//
// This build carries the back-end's contract only; starting it ends the process with an honest
// "start-failed" line.
#pragma once

#include "audio-tap/host/capture.h"

#include <functional>

namespace tovrin {

class SckCapture : public Capture {
  public:
    SckCapture() = default;

    // Returns once the stream captures, or ends the process. Runs on the start job's thread.
    void start();
    // Runs on the main queue. Without a running stream, calls `then` at once.
    void stop(std::function<void()> then) override;
};

}  // namespace tovrin
