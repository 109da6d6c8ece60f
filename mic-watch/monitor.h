// The life of tovrin-mic-watch: its parent watch, the once-a-second poll, change detection and
// its two output channels.
//
// Everything but the standard-input watcher runs on the main queue.
#pragma once

#include "mic_app.h"

#include "platform/dispatch.h"

#include <optional>
#include <vector>

namespace tovrin::micwatch {

inline constexpr double pollSeconds = 1.0;

// Process-wide state; never destroyed, because the process ends by exit() with the sources
// and the timer still live.
struct MonitorState {
    std::vector<dispatch::SourcePtr> signalSources;
    std::optional<std::vector<MicApp>> last;  // the list of the last tick that wrote a line
    dispatch::TimerSourcePtr timer;
};
MonitorState& monitorState();

// Ignores SIGPIPE, SIGTERM and SIGINT; SIGTERM and SIGINT end the process with status 0 on the
// main queue; a closed standard input (pipe or socket) ends it from the reader's own thread.
// Runs on the main thread, before dispatchMain().
void exitWhenParentGoes();
// The poll timer on the main queue: first tick at once, then every pollSeconds, leeway 0.
void startPolling();
// One poll: query, and write a line when the list differs from the last one written.
void pollTick();

}  // namespace tovrin::micwatch
