// Creation of the platform layer's own threads, and dispatch::detachThread on top of it.
#include "dispatch/thread_spawn.h"

#include "platform/dispatch.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <string>
#include <utility>

namespace platform {
namespace {

// Every signal except those the kernel raises for a fault of the thread itself: blocking those
// would turn a crash into a silent kill and hide the fault from sanitizers and core dumps.
sigset_t asyncSignals() {
    sigset_t set;
    sigfillset(&set);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP}) {
        sigdelset(&set, fault);
    }
    return set;
}

// Restores the calling thread's signal mask on every way out, including a throwing
// thread constructor.
class ScopedSignalMask {
  public:
    explicit ScopedSignalMask(const sigset_t& mask) {
        pthread_sigmask(SIG_SETMASK, &mask, &saved_);
    }
    ~ScopedSignalMask() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    ScopedSignalMask(const ScopedSignalMask&) = delete;
    ScopedSignalMask& operator=(const ScopedSignalMask&) = delete;

  private:
    sigset_t saved_{};
};

constexpr std::size_t maxThreadNameLength = 15;

}  // namespace

std::thread spawnQuietThread(std::function<void()> body, const char* name) {
    std::string threadName = name != nullptr ? name : "";
    threadName.resize(std::min(threadName.size(), maxThreadNameLength));
    const sigset_t quiet = asyncSignals();
    std::thread thread;
    {
        // The new thread inherits the mask that is in force while it is created.
        ScopedSignalMask masked(quiet);
        // The thread names itself before it runs any work, so that nothing it does is ever
        // seen under its creator's name.
        thread = std::thread([threadName, body = std::move(body)] {
            pthread_setname_np(pthread_self(), threadName.c_str());
            body();
        });
    }
    // Named from here too, so the name is in place by the time the caller, a debugger or /proc
    // looks for it, even before the new thread has been scheduled.
    pthread_setname_np(thread.native_handle(), threadName.c_str());
    return thread;
}

}  // namespace platform

namespace dispatch {

void detachThread(std::function<void()> body) {
    platform::spawnQuietThread(std::move(body), "dispatch.thread").detach();
}

}  // namespace dispatch
