// An event target of the simulator connection whose events run on a dispatch queue: what a
// property listener and an IO proc need of the connection, written once.
//
// The daemon pushes events to a numbered target; the connection's receiver thread hands each
// one to its target, which posts it to the target's queue: one hand-off, the receiver's, with
// the event's header and body moved, never copied. A target delivers only while it is open;
// closing it stops later deliveries, and a delivery already posted that has not started when
// close() returns does nothing.
//
// A target made with make() queues every event (property changes, which must never be lost). A
// target made with makeBounded() carries audio: its events queue behind a slow handler while
// the audio they hold stays within the backlog's bound, and only past it are they dropped and
// counted by the backlog (IO cycles).
#pragma once

#include "connection/audio_backlog.h"
#include "platform/dispatch.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace simulated {

class QueuedEventTarget : public std::enable_shared_from_this<QueuedEventTarget> {
  public:
    // Runs on the target's queue.
    using Handler = std::function<void(const nlohmann::json& header, std::string& body)>;
    // The time of audio an event holds. Runs on the connection's receiver thread; must not
    // block.
    using Duration = std::function<std::chrono::nanoseconds(const nlohmann::json& header,
                                                            const std::string& body)>;

    // A target registered with the process's connection that queues every event. It starts
    // open unless `startOpen` is false.
    static std::shared_ptr<QueuedEventTarget> make(dispatch::QueuePtr queue, Handler handler,
                                                   bool startOpen = true);
    // A target of audio events, whose queue `backlog` bounds. Starts closed (an IO proc opens
    // when its device starts).
    static std::shared_ptr<QueuedEventTarget> makeBounded(dispatch::QueuePtr queue,
                                                          std::shared_ptr<AudioBacklog> backlog,
                                                          Duration duration, Handler handler);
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

  private:
    QueuedEventTarget(dispatch::QueuePtr queue, std::shared_ptr<AudioBacklog> backlog,
                      Duration duration, Handler handler, bool open);
    static std::shared_ptr<QueuedEventTarget> registered(std::shared_ptr<QueuedEventTarget> target);
    // Runs on the connection's receiver thread; only posts.
    void receive(nlohmann::json header, std::string body);
    // Runs on the target's queue.
    void run(const nlohmann::json& header, std::string& body);

    dispatch::QueuePtr queue_;
    std::shared_ptr<AudioBacklog> backlog_;  // none: every event queues
    Duration duration_;
    Handler handler_;
    std::uint64_t id_ = 0;

    std::mutex mutex_;
    bool open_ = false;    // under mutex_
    bool closed_ = false;  // under mutex_
};

}  // namespace simulated
