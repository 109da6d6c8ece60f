#include "monitor.h"

#include "json_line.h"
#include "mic_users.h"

#include "common/dispatch_time.h"
#include "common/parent_watch.h"
#include "common/process_exit.h"
#include "common/queue_check.h"
#include "common/write_all.h"

namespace tovrin::micwatch {

MonitorState& monitorState() {
    static MonitorState* state = new MonitorState();
    return *state;
}

void exitWhenParentGoes() {
    // The monitor has nothing to stop: every sign that the parent has gone ends the process at
    // once. A closed standard input ends it from the reader's own thread, without waiting for a
    // tick in progress on the main queue.
    monitorState().signalSources =
        startParentWatch([] { exitProcess(exitNormal); }, InputClosedRunsOn::readerThread);
}

void pollTick() {
    TOVRIN_CHECK_ON_QUEUE(dispatch::mainQueue());
    MonitorState& state = monitorState();
    std::vector<MicApp> current = appsUsingMic();
    if (state.last && *state.last == current) {
        return;
    }
    state.last = std::move(current);
    writeLineOrExit(1, {jsonLine(*state.last)});
}

void startPolling() {
    auto timer = dispatch::makeTimerSource(dispatch::mainQueue());
    timer->setTimer(dispatchTimeAfter(0), timerInterval(pollSeconds), 0);
    timer->setEventHandler(pollTick);
    timer->resume();
    monitorState().timer = std::move(timer);
}

}  // namespace tovrin::micwatch
