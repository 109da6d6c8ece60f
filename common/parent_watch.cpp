#include "parent_watch.h"

#include "write_all.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tovrin {
namespace {

// Runs on a detached thread of its own for the life of the process: it blocks in read().
void readStandardInputUntilClosed(void (*parentGone)(), InputClosedRunsOn inputClosedRunsOn) {
    char byte = 0;
    for (;;) {
        const ssize_t n = ::read(0, &byte, 1);
        if (n > 0 || (n < 0 && errno == EINTR)) {
            continue;  // what the parent writes has no meaning
        }
        break;  // end of file (the parent closed its end or exited), or an error
    }
    if (inputClosedRunsOn == InputClosedRunsOn::readerThread) {
        parentGone();
        return;
    }
    dispatch::async(dispatch::mainQueue(), parentGone);
}

// Runs in signal-handler context, if ever: does nothing.
extern "C" void ignoreStopSignal(int) {}

}  // namespace

std::vector<dispatch::SourcePtr> startParentWatch(void (*parentGone)(),
                                                  InputClosedRunsOn inputClosedRunsOn) {
    // Blocked first: the kernel throws away a signal that arrives while its disposition is
    // ignored unless it is blocked, so a SIGTERM that came before the block took effect would be
    // lost and the tool would go on running. Blocked, it stays pending until its source reads it.
    // The platform's own threads block every such signal, and threads started later from this
    // one inherit its mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    ::pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    ignoreBrokenPipes();
    // Then kept from ending the process. Not with SIG_IGN: setting it discards a pending signal
    // even while it is blocked, which would lose one that came since the block. A handler that
    // does nothing keeps the default action away just as well and leaves the pending signal to
    // its source; it never runs, since every thread blocks the two signals.
    struct sigaction doNothing {};
    doNothing.sa_handler = ignoreStopSignal;
    sigemptyset(&doNothing.sa_mask);
    doNothing.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &doNothing, nullptr);
    ::sigaction(SIGINT, &doNothing, nullptr);
    std::vector<dispatch::SourcePtr> sources;
    for (int signalNumber : {SIGTERM, SIGINT}) {
        // The source still sees its signal although the disposition is ignored.
        auto source = dispatch::makeSignalSource(signalNumber, dispatch::mainQueue());
        // Runs on the main queue, never in signal-handler context.
        source->setEventHandler(parentGone);
        source->resume();
        sources.push_back(std::move(source));
    }

    struct stat info {};
    if (::fstat(0, &info) != 0) {
        return sources;  // no standard-input watch; the signals still stop the tool
    }
    const auto type = info.st_mode & S_IFMT;
    if (type == S_IFIFO || type == S_IFSOCK) {
        dispatch::detachThread([parentGone, inputClosedRunsOn] {
            readStandardInputUntilClosed(parentGone, inputClosedRunsOn);
        });
    }
    return sources;
}

}  // namespace tovrin
