#include "active_capture.h"

#include "common/parent_watch.h"
#include "common/process_exit.h"
#include "common/queue_check.h"

namespace tovrin::audiotap {

ToolState& toolState() {
    static ToolState* state = new ToolState();  // never destroyed: see the type's comment
    return *state;
}

void shutdownWhenParentGoes() {
    // A closed standard input is handed to the main queue, like the signals, so that every
    // shutdown() runs there.
    toolState().signalSources = startParentWatch(shutdown, InputClosedRunsOn::mainQueue);
}

void adopt(std::shared_ptr<Capture> capture) {
    // Runs on the main queue, so it never overlaps shutdown(): a shutdown that runs first ends
    // the process before the capture is adopted.
    dispatch::async(dispatch::mainQueue(), [capture = std::move(capture)]() mutable {
        TOVRIN_CHECK_ON_QUEUE(dispatch::mainQueue());
        toolState().activeCapture = std::move(capture);
    });
}

void completeStop() {
    exitProcess(exitNormal);
}

void shutdown() {
    TOVRIN_CHECK_ON_QUEUE(dispatch::mainQueue());
    ToolState& state = toolState();
    state.stopFlag.raise();
    if (!state.activeCapture) {
        // A back-end still being prepared on another thread is not waited for.
        exitProcess(exitNormal);
    }
    // The main queue stays free while the back-end stops, so a second signal calls stop again.
    state.activeCapture->stop(completeStop);
}

}  // namespace tovrin::audiotap
