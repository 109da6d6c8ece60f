// The thread that reads signals for signal sources.
#pragma once

#include <signal.h>

#include <map>
#include <memory>
#include <mutex>

namespace dispatch::detail {

class SourceCore;

// One thread reads every watched signal from a signalfd and hands each to the sources attached
// to it. A signalfd sees a blocked signal that is pending for the process, whatever its
// disposition, which is how a source sees SIGTERM even while it is SIG_IGN.
//
// Only process-directed signals (kill(), a terminal, the kernel) reach the watcher: a signal
// aimed at one thread with raise() or pthread_kill() stays pending on that thread.
class SignalWatcher {
  public:
    // The one watcher of the process, started on first use and never destroyed.
    static SignalWatcher& shared();

    // Blocks signo in the calling thread, so that it stays pending for the process until the
    // watcher reads it. Threads started later inherit the block; the platform layer's own
    // threads block every asynchronous signal anyway. Any thread, though it should be the main
    // thread: the kernel discards a process-directed SIG_IGN signal unless the main thread
    // blocks it.
    void block(int signo);
    // Starts and stops handing signo to a source. Attaching a cancelled source does nothing.
    // The watcher reads signo only from its first attach on, so a signal that arrived between
    // the source's creation and its resume waits in the kernel and goes to that source.
    void attach(int signo, std::shared_ptr<SourceCore> source);
    void detach(int signo, const SourceCore* source);

    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;

  private:
    SignalWatcher();
    ~SignalWatcher() = default;
    // The loop of the watcher thread.
    void serve();
    void dispatchSignal(int signo);

    std::mutex mutex_;
    sigset_t watched_{};
    int signalFd_ = -1;
    // Wakes the watcher's poll() after the signalfd's mask grew, so that a signal which was
    // already pending when it was added is read at once.
    int wakeFd_ = -1;
    std::multimap<int, std::shared_ptr<SourceCore>> sources_;
};

}  // namespace dispatch::detail
