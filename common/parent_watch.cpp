#include "parent_watch.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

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

}  // namespace

std::vector<dispatch::SourcePtr> startParentWatch(void (*parentGone)(),
                                                  InputClosedRunsOn inputClosedRunsOn) {
    // Blocked before they are ignored: the kernel throws away a signal whose disposition is
    // ignored unless it is blocked, so a SIGTERM that came between the two calls would be lost
    // and the tool would go on running. Blocked, it stays pending until the source reads it.
    // The platform's own threads block every such signal, and threads started later from this
    // one inherit its mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    ::pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGTERM, SIG_IGN);
    std::signal(SIGINT, SIG_IGN);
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
