// An event target of the simulator connection whose events run on a dispatch queue: what a
// property listener and an IO proc need of the connection, written once.
//
// The daemon pushes events to a numbered target; the connection's receiver thread hands each
// one to its target, which posts it to the target's queue. A target delivers only while it is
// open; closing it stops later deliveries, and a delivery already posted that has not started
// when close() returns does nothing. With dropWhileBusy, an event that arrives while the previous
// one is still queued or running is dropped and counted, so a slow queue never builds a backlog
// (IO cycles); otherwise every event is queued (property changes, which must never be lost).
#pragma once

#include "platform/dispatch.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace platform_sim {

class QueuedEventTarget : public std::enable_shared_from_this<QueuedEventTarget> {
  public:
    enum class Backlog { queueAll, dropWhileBusy };
    // Runs on the target's queue.
    using Handler = std::function<void(const nlohmann::json& header, std::string& body)>;
    // Runs on the connection's receiver thread, right after a drop; must not block.
    using DropObserver = std::function<void(std::uint64_t droppedSoFar)>;

    // A target registered with the process's connection. It starts open unless `startOpen` is
    // false (an IO proc opens when its device starts).
    static std::shared_ptr<QueuedEventTarget> make(dispatch::QueuePtr queue, Backlog backlog,
                                                   Handler handler, bool startOpen = true,
                                                   DropObserver onDrop = nullptr);
    ~QueuedEventTarget();
    QueuedEventTarget(const QueuedEventTarget&) = delete;
    QueuedEventTarget& operator=(const QueuedEventTarget&) = delete;

    // The number the daemon sends this target's events to.
    std::uint64_t id() const { return id_; }

    // Any thread. After setOpen(false) returns, no delivery starts until the target opens
    // again; one already running may finish.
    void setOpen(bool open);
    // Any thread. Closes the target for good and unregisters it from the connection.
    void close();

    std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

  private:
    QueuedEventTarget(dispatch::QueuePtr queue, Backlog backlog, Handler handler, bool open,
                      DropObserver onDrop);
    // Runs on the connection's receiver thread; only posts.
    void receive(const nlohmann::json& header, std::string body);
    // Runs on the target's queue.
    void run(const nlohmann::json& header, std::string& body);

    dispatch::QueuePtr queue_;
    Backlog backlog_;
    Handler handler_;
    DropObserver onDrop_;
    std::uint64_t id_ = 0;

    std::mutex mutex_;
    bool open_ = false;              // under mutex_
    bool closed_ = false;            // under mutex_
    std::atomic<bool> busy_{false};  // a delivery is queued or running (dropWhileBusy)
    std::atomic<std::uint64_t> dropped_{0};
};

}  // namespace platform_sim
