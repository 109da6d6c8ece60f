// The handler delivery that timer and signal sources share.
#pragma once

#include "platform/dispatch.h"

#include <functional>
#include <memory>
#include <mutex>

namespace dispatch::detail {

// Runs a source's handler on its target queue when events arrive, with the guarantees every
// source gives: no handler before resume(), none that starts after cancel() returns, never two
// at the same time, and events merged while a handler is queued. An event that arrives while the
// handler is running is not lost: the handler runs once more after it returns, however many
// events arrived meanwhile (libdispatch reruns a source whose data changed the same way).
//
// Queued handler runs hold a reference to the core, so a source stays alive while its handler
// is pending.
class SourceCore : public std::enable_shared_from_this<SourceCore> {
  public:
    explicit SourceCore(QueuePtr queue) : queue_(std::move(queue)) {}

    // Any thread; a running handler keeps the handler it started with.
    void setHandler(std::function<void()> handler);
    // True for the one call that started delivery: the first, on a source not yet cancelled.
    bool resume();
    // True for the one call that cancelled the source. Releases the handler so that a handler
    // that refers to its own source does not keep it alive.
    bool cancel();
    bool isCancelled() const;

    // Records one event; called by the timer thread or the signal watcher.
    void deliver();

  private:
    enum class Delivery { idle, queued, running, runAgain };

    // Runs on the target queue.
    void runHandler();
    void post();

    const QueuePtr queue_;
    mutable std::mutex mutex_;
    std::function<void()> handler_;
    Delivery delivery_ = Delivery::idle;
    bool resumed_ = false;
    bool cancelled_ = false;
};

}  // namespace dispatch::detail
