// How a tool ends: its exit statuses, and the one way to end the process from any thread.
//
// A tool may decide to exit on several threads at the same moment: a failed write on an audio
// queue while the main queue completes a stop, or the standard-input reader while a signal
// handler runs. A second exit() while the first one runs the exit handlers would end the process
// in the middle of them, with its own status. So exactly one caller ends the process; every other
// caller waits here until the process is gone.
#pragma once

#include <string_view>

namespace tovrin {

// Exit statuses, the host's only view of how a run ended. The monitor uses 0 and 2 with the
// same meanings as the capture tool.
inline constexpr int exitNormal = 0;
inline constexpr int exitFailure = 1;
inline constexpr int exitUnsupported = 2;
inline constexpr int exitRestartable = 75;  // the audio set-up changed or stalled: start again
inline constexpr int exitPermissionDenied = 77;

// Ends the process with exit(status) (exit handlers run) if no other thread has started to;
// otherwise blocks until the process ends with the first caller's status. An exit handler that
// calls it again on the exiting thread ends the process at once with _exit and the first status.
// Any thread.
[[noreturn]] void exitProcess(int status);

// Reports (see report.h), then ends the process with the exit code. It stops nothing first:
// whatever a back-end holds goes away with the process. Any thread.
[[noreturn]] void reportAndExit(std::string_view tag, std::string_view message, int exitCode);

}  // namespace tovrin
