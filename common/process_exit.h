// Ending the process from any thread.
//
// A tool may decide to exit on several threads at the same moment: a failed write on an audio
// queue while the main queue completes a stop, or the standard-input reader while a signal
// handler runs. Two concurrent exit() calls would run the exit handlers twice, and destroy
// process-wide objects while the other caller still uses them. So exactly one caller ends the
// process; every other caller waits here until the process is gone.
#pragma once

namespace tovrin {

// Ends the process with exit(status) (exit handlers run) if no other thread has started to;
// otherwise blocks until the process ends with the first caller's status. An exit handler that
// calls it again on the exiting thread ends the process at once with _exit.
[[noreturn]] void exitProcess(int status);

}  // namespace tovrin
