// Threads that the platform layer starts for itself.
//
// A process-directed signal (SIGTERM from a shell, SIGINT from a terminal) goes to any thread
// that does not block it. When its disposition is SIG_IGN, or when the thread that receives it is
// not the one that reads it through a signal source, the signal is lost. So every thread the
// platform layer starts blocks all asynchronous signals from its first instruction on, and the
// signals reach only the signal-source watcher.
#pragma once

#include <functional>
#include <thread>

namespace platform {

// Starts body on a new thread that blocks every asynchronous signal (all of them except the
// synchronous fault signals SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT and SIGTRAP, which the
// kernel must still be able to deliver to the faulting thread). The mask is set in the calling
// thread around thread creation, so the new thread never runs with any signal unblocked; the
// caller's own mask is restored before returning. The thread is named `name`, truncated to the
// 15 characters Linux keeps, for debuggers and /proc. The caller joins or detaches the result.
std::thread spawnQuietThread(std::function<void()> body, const char* name);

}  // namespace platform
