#include "parent_watch.h"

#include "common/process_exit.h"
#include "frame_stream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace tovrin {
namespace {

// Runs on a detached thread of its own for the life of the process: it blocks in read().
void readStandardInputUntilClosed() {
    char byte = 0;
    for (;;) {
        const ssize_t n = ::read(0, &byte, 1);
        if (n > 0) {
            continue;  // what the parent writes has no meaning
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        break;  // end of file (the parent closed its end or exited), or an error
    }
    dispatch::async(dispatch::mainQueue(), [] { shutdown(); });
}

}  // namespace

HostState& hostState() {
    static HostState* state = new HostState();  // never destroyed: see the type's comment
    return *state;
}

void watchParent() {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGTERM, SIG_IGN);
    std::signal(SIGINT, SIG_IGN);
    for (int signalNumber : {SIGTERM, SIGINT}) {
        auto source = dispatch::makeSignalSource(signalNumber, dispatch::mainQueue());
        // Runs on the main queue.
        source->setEventHandler([] { shutdown(); });
        source->resume();
        hostState().signalSources.push_back(std::move(source));
    }

    struct stat info {};
    if (::fstat(0, &info) != 0) {
        return;  // no standard-input watch; the signals still stop the tool
    }
    const auto type = info.st_mode & S_IFMT;
    if (type == S_IFIFO || type == S_IFSOCK) {
        dispatch::detachThread(readStandardInputUntilClosed);
    }
}

void adopt(std::shared_ptr<Capture> capture) {
    // Runs on the main queue, so it never overlaps shutdown(): a shutdown that runs first ends
    // the process before the capture is adopted.
    dispatch::async(dispatch::mainQueue(), [capture = std::move(capture)]() mutable {
        hostState().activeCapture = std::move(capture);
    });
}

void completeStop() {
    exitProcess(exitNormal);
}

void shutdown() {
    HostState& state = hostState();
    state.isStopping.store(true);
    if (!state.activeCapture) {
        // A back-end still being prepared on another thread is not waited for.
        exitProcess(exitNormal);
    }
    // The main queue stays free while the back-end stops, so a second signal calls stop again.
    state.activeCapture->stop(completeStop);
}

}  // namespace tovrin
