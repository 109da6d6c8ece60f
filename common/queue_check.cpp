#include "queue_check.h"

#include <cstdio>
#include <cstdlib>

namespace tovrin::detail {

void abortOffQueue(const dispatch::Queue& queue, const char* file, int line) {
    // Not a report line: this is a fault of the tool's own code, which only a debug build finds,
    // and the abort must not wait on anything.
    (void)std::fprintf(stderr, "%s:%d: not on queue %s\n", file, line, queue.label().c_str());
    std::abort();
}

}  // namespace tovrin::detail
