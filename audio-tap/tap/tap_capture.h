// The process-tap back-end: records what the Mac plays through a Core Audio process tap made
// the only member of a private aggregate device.
//
// This build carries the back-end's contract only; preparing it fails with an honest
// "unavailable" error, so the start-up reports it and, in the automatic mode, falls back.
#pragma once

#include "audio-tap/host/capture.h"

#include <functional>
#include <optional>

namespace tovrin {

class TapCapture : public Capture {
  public:
    // Builds no Core Audio object.
    TapCapture() = default;

    // Builds the tap, its aggregate device, the converter and the IO block, and confirms the
    // permission; or gives the error. Runs on the start-up thread and may block.
    std::optional<TapError> prepare();
    // Starts delivering frames, or ends the process with "start-failed".
    void start();
    // Releases what prepare() built; only the first call does any work.
    void tearDown();
    // Tears down, then calls `then`, both before it returns. Runs on the main queue.
    void stop(std::function<void()> then) override;
};

}  // namespace tovrin
