// The watch both tools keep on their parent: SIGTERM, SIGINT, and the end of standard input.
//
// The tools are children of the host. They read nothing from standard input but take its end of
// file (or a read error) as the sign that the parent has gone; SIGTERM and SIGINT mean the same.
// What to do then is each tool's own decision, handed in as `parentGone`.
#pragma once

#include "platform/dispatch.h"

#include <vector>

namespace tovrin {

// Where `parentGone` runs when standard input ends.
enum class InputClosedRunsOn {
    mainQueue,     // handed to the main queue, behind whatever it is doing
    readerThread,  // on the reader's own thread, at once, whatever the main queue does
};

// Blocks SIGTERM and SIGINT in the calling thread, then ignores SIGPIPE and gives SIGTERM and
// SIGINT a handler that does nothing, so that a closed pipe shows as a write error and the two
// signals no longer end the process by themselves, and neither is lost before its source exists
// (ignoring them would discard one that is pending). Makes a signal source on
// the main queue for SIGTERM, then SIGINT, each calling `parentGone` on the main queue. When
// standard input is a pipe or a socket, starts a detached thread that reads it one byte at a time
// (the bytes mean nothing) and calls `parentGone` once at end of file or on a read error, where
// `inputClosedRunsOn` says; for a terminal, a file or the null device there is no reader, and
// none when fstat fails.
//
// Returns the two signal sources; the caller keeps them for the life of the process, so that
// they stay active. Runs on the main thread, before dispatchMain().
std::vector<dispatch::SourcePtr> startParentWatch(void (*parentGone)(),
                                                  InputClosedRunsOn inputClosedRunsOn);

}  // namespace tovrin
