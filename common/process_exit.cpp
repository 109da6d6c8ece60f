/*
 * An atomic exchange picks the one thread that runs std::exit, and a thread-local mark tells that
 * thread apart if an exit handler calls back in.
 */
#include "process_exit.h"

#include "report.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace tovrin {
namespace {

std::atomic<bool> exitClaimed{false};
std::atomic<int> claimedStatus{0};
thread_local bool isExitingThread = false;

}  // namespace

void exitProcess(int status) {
    if (!exitClaimed.exchange(true, std::memory_order_acq_rel)) {
        claimedStatus.store(status, std::memory_order_release);
        isExitingThread = true;
        std::exit(status);
    }
    // Calling std::exit again from inside a handler is undefined behaviour, so _exit skips the
    // remaining handlers.
    if (isExitingThread) {
        ::_exit(claimedStatus.load(std::memory_order_acquire));
    }
    for (;;) {
        ::pause();
    }
}

void reportAndExit(std::string_view tag, std::string_view message, int exitCode) {
    report(tag, message);
    exitProcess(exitCode);
}

}  // namespace tovrin
