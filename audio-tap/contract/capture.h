// The contract between the capture tool's entry layer and its back-ends.
#pragma once

#include <functional>

namespace tovrin::audiotap {

// A running capture back-end, as the entry layer sees it.
//
// The entry layer calls stop(then:) on the main queue. The back-end stops delivering frames,
// releases what it holds from the system, and calls `then` at least once within a bounded time:
// before stop returns, or later from another queue. `then` may be called twice and from two
// threads, and stop may be called again while a first stop is pending; both must be harmless.
class Capture {
  public:
    virtual ~Capture() = default;
    virtual void stop(std::function<void()> then) = 0;
};

}  // namespace tovrin::audiotap
