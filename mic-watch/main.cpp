// tovrin-mic-watch: once a second, which other applications use the microphone, as one JSON
// line on standard output whenever that list changes.
#include "mic_users.h"
#include "monitor.h"

#include "common/process_exit.h"
#include "common/report.h"
#include "platform/darwin.h"
#include "platform/dispatch.h"

int main() {
    using namespace tovrin;
    using namespace tovrin::micwatch;
    tovrinPid = darwin::getppid();
    monitorState();

    if (!darwin::isOperatingSystemAtLeast({14, 0, 0})) {
        report("watch", "unsupported");
        exitProcess(exitUnsupported);
    }
    exitWhenParentGoes();
    startPolling();
    report("watch", "started");
    dispatch::dispatchMain();
}
