// tovrin-audio-tap: captures what the Mac plays, minus the product's own processes, and writes
// it to standard output as 16 kHz mono 16-bit frames.
#include "active_capture.h"
#include "command_line.h"
#include "common/report_tags.h"
#include "start_up.h"
#include "start_up_environment.h"

#include "common/process_exit.h"
#include "common/write_all.h"
#include "platform/dispatch.h"

#include <span>

int main(int argc, char** argv) {
    using namespace tovrin;
    using namespace tovrin::audiotap;
    // Before any line can be written: a host that closed standard error gets status 0 for a
    // refused argument too, not a death by SIGPIPE.
    ignoreBrokenPipes();
    toolState();  // activeCapture none, no signal sources, stopFlag lowered

    const CommandLine commandLine = parseCommandLine(
        std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1)));
    if (commandLine.badArgument) {
        reportAndExit(tag::badArgument, *commandLine.badArgument, exitFailure);
    }

    shutdownWhenParentGoes();

    // The start-up may block for a long time (a permission prompt waits up to 90 s), so it runs
    // off the main thread, which serves the main queue for signals and the parent watch.
    dispatch::async(dispatch::globalQueue(dispatch::Qos::userInitiated),
                    [mode = commandLine.mode, isProbe = commandLine.isProbe] {
                        static ProcessStartUpEnvironment environment;
                        StartUp<ProcessStartUpEnvironment>(environment).run(mode, isProbe);
                    });
    dispatch::dispatchMain();
}
