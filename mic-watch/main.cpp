// tovrin-mic-watch: once a second, which other applications use the microphone, as one JSON
// line on standard output whenever that list changes.
#include "mic_users.h"
#include "monitor.h"

#include "common/process_exit.h"
#include "common/report.h"
#include "common/report_tags.h"
#include "common/write_all.h"
#include "platform/darwin.h"
#include "platform/dispatch.h"

int main() {
    using namespace tovrin;
    using namespace tovrin::micwatch;
    // Before the first line: "watch: unsupported" written to a closed standard error ends the
    // process with status 0, as every failed write does, not by SIGPIPE.
    ignoreBrokenPipes();
    processTreeRoot = darwin::getppid();
    monitorState();

    if (!darwin::isOperatingSystemAtLeast({14, 0, 0})) {
        report(tag::watch, "unsupported");
        exitProcess(exitUnsupported);
    }
    exitWhenParentGoes();
    startPolling();
    report(tag::watch, "started");
    dispatch::dispatchMain();
}
