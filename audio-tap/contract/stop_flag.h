// The one piece of the entry layer's state that a back-end reads: whether it has begun to stop
// the tool.
#pragma once

#include <atomic>

namespace tovrin::audiotap {

// Raised once, at the entry layer's first shutdown, and never lowered. The entry layer owns it for
// the life of the process and hands it to the back-end that must tell a stop it asked for from one
// the system made on its own (the stream back-end, whose "stopped" callback comes in both cases).
// Raised on the main queue; read from any thread.
class StopFlag {
  public:
    void raise() { isRaised_.store(true); }
    bool isRaised() const { return isRaised_.load(); }

  private:
    std::atomic<bool> isRaised_{false};
};

}  // namespace tovrin::audiotap
