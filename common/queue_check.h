// Checks, in debug builds, that a function runs on the queue it says it runs on ("Runs on
// ioQueue."). A function called from the wrong queue races with the work that the queue is meant
// to serialise it with; the check turns such a call into an abort at the call, naming the queue,
// instead of a rare corruption far from it. Release builds (NDEBUG) compile the checks out.
#pragma once

#include "platform/dispatch.h"

namespace tovrin::detail {

// Writes "<file>:<line>: not on queue <label>" to standard error and aborts. Any thread.
[[noreturn]] void abortOffQueue(const dispatch::Queue& queue, const char* file, int line);

}  // namespace tovrin::detail

// TOVRIN_CHECK_ON_QUEUE(queue): `queue` is a dispatch::QueuePtr; the calling thread must be
// running a work item of it (directly, or inside a sync() onto it).
#ifdef NDEBUG
// The queue is named only in an unevaluated operand: nothing runs, and nothing goes unused.
#define TOVRIN_CHECK_ON_QUEUE(queue) static_cast<void>(sizeof(queue))
#else
#define TOVRIN_CHECK_ON_QUEUE(queue)             \
    ((queue)->isCurrent() ? static_cast<void>(0) \
                          : ::tovrin::detail::abortOffQueue(*(queue), __FILE__, __LINE__))
#endif
