// Audio waiting for a slow consumer in this process (an IO block, a stream's audio output),
// bounded in time rather than in events: deliveries queue while the audio already queued stays
// within limits::maxQueuedClientAudio, and only past it are they dropped. Every drop is counted
// and reported to the daemon for its inspection, a burst of drops in one message.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace simulated {

class AudioBacklog : public std::enable_shared_from_this<AudioBacklog> {
  public:
    // Sends the number dropped so far to the daemon. Runs on a global queue, or on the thread
    // that calls reportNow(); never on the connection's receiver thread.
    using Report = std::function<void(std::uint64_t droppedSoFar)>;

    static std::shared_ptr<AudioBacklog> make(std::chrono::nanoseconds limit, Report report);
    AudioBacklog(const AudioBacklog&) = delete;
    AudioBacklog& operator=(const AudioBacklog&) = delete;

    // Runs on the thread that reads the connection (the receiver thread; one thread at a time
    // holds that role), the only one that admits. True when a delivery of `duration` may queue;
    // false when it is dropped (counted, and a report scheduled). A delivery that finds nothing
    // queued is always taken, however long it is.
    bool admit(std::chrono::nanoseconds duration);
    // Runs on the consumer's queue once an admitted delivery has run or been discarded.
    void release(std::chrono::nanoseconds duration);

    std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }
    // Any thread but the receiver: sends the count now if it changed since the last report
    // (when the consumer goes away, so that the inspection keeps the final count).
    void reportNow();

  private:
    AudioBacklog(std::chrono::nanoseconds limit, Report report)
        : limit_(limit), report_(std::move(report)) {}

    const std::chrono::nanoseconds limit_;
    const Report report_;
    std::atomic<std::int64_t> queuedNanoseconds_{0};
    std::atomic<std::uint64_t> dropped_{0};
    std::atomic<std::uint64_t> reported_{0};
    std::atomic<bool> reportPending_{false};
};

}  // namespace simulated
