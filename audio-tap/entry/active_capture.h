// The active capture and its end: the hand-over of a started capture, the orderly stop, and
// what starts it (the parent's signals and the end of standard input).
//
// Every decision here runs on the main queue; the only other thread is the standard-input
// reader, which hands its news to the main queue.
#pragma once

#include "audio-tap/contract/capture.h"
#include "audio-tap/contract/stop_flag.h"

#include "platform/dispatch.h"

#include <memory>
#include <vector>

namespace tovrin::audiotap {

// Process-wide state of the entry layer. It lives until the process ends and is never destroyed, so
// an exit on one thread cannot pull it from under another.
struct ToolState {
    // The running capture, set once by adopt(); read and written on the main queue only.
    std::shared_ptr<Capture> activeCapture;
    // The SIGTERM and SIGINT sources, kept so that they stay active; never cancelled.
    std::vector<dispatch::SourcePtr> signalSources;
    // Raised by the first shutdown(), on the main queue; handed to the stream back-end at its
    // construction, which reads it from its stream-stopped callback, on another thread.
    StopFlag stopFlag;
};
ToolState& toolState();

// Blocks SIGTERM and SIGINT, ignores SIGPIPE, keeps SIGTERM and SIGINT from ending the process,
// routes them to shutdown() on the main queue, and starts the standard-input reader when
// standard input is a pipe or a socket. Runs on the main thread, before any capture work starts.
void shutdownWhenParentGoes();

// Makes `capture` the active capture, on the main queue. Returns at once; any thread.
void adopt(std::shared_ptr<Capture> capture);

// Stops the active capture and exits with status 0 once it has stopped, or exits at once when
// there is none. Runs on the main queue.
void shutdown();

// The completion the entry layer hands to stop(then:): ends the process with status 0. Safe to call
// twice and from two threads; only the first call starts the exit.
void completeStop();

}  // namespace tovrin::audiotap
