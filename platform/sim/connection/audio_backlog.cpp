#include "connection/audio_backlog.h"

#include "platform/dispatch.h"

namespace simulated {
namespace {

// A burst of drops is reported once, this long after its first drop.
constexpr std::int64_t reportDelayNanoseconds = 50'000'000;

}  // namespace

std::shared_ptr<AudioBacklog> AudioBacklog::make(std::chrono::nanoseconds limit, Report report) {
    return std::shared_ptr<AudioBacklog>(new AudioBacklog(limit, std::move(report)));
}

bool AudioBacklog::admit(std::chrono::nanoseconds duration) {
    // Only the reading thread adds, so the sum read here cannot grow before it is added to.
    const std::int64_t queued = queuedNanoseconds_.load(std::memory_order_acquire);
    if (queued == 0 || queued + duration.count() <= limit_.count()) {
        queuedNanoseconds_.fetch_add(duration.count(), std::memory_order_acq_rel);
        return true;
    }
    dropped_.fetch_add(1, std::memory_order_relaxed);
    // The receiver thread must not wait for the daemon's answer: the report goes from a global
    // queue, a little later, so that a burst of drops costs one message.
    if (!reportPending_.exchange(true)) {
        dispatch::after(dispatch::time(dispatch::timeNow, reportDelayNanoseconds),
                        dispatch::globalQueue(dispatch::Qos::utility), [self = shared_from_this()] {
                            self->reportPending_.store(false);
                            self->reportNow();
                        });
    }
    return false;
}

void AudioBacklog::release(std::chrono::nanoseconds duration) {
    queuedNanoseconds_.fetch_sub(duration.count(), std::memory_order_acq_rel);
}

void AudioBacklog::reportNow() {
    const std::uint64_t dropped = dropped_.load(std::memory_order_relaxed);
    if (reported_.exchange(dropped) != dropped) {
        report_(dropped);
    }
}

}  // namespace simulated
