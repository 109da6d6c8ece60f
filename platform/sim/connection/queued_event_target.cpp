/*
 * Takes events off the daemon connection and runs a handler for them on a dispatch queue. The
 * connection's callback passes an event to receive(), which drops it if the target is not open
 * and, for audio, asks the backlog for room. The block it posts calls run(), which checks again
 * before the handler. The open and closed flags are shared between threads under one mutex.
 */
#include "connection/queued_event_target.h"

#include "connection/daemon_client.h"

namespace simulated {

// With no backlog, receive() neither measures nor refuses an event, so the null duration is never
// called.
std::shared_ptr<QueuedEventTarget> QueuedEventTarget::make(dispatch::QueuePtr queue,
                                                           Handler handler, bool startOpen) {
    return registered(std::shared_ptr<QueuedEventTarget>(
        new QueuedEventTarget(std::move(queue), nullptr, nullptr, std::move(handler), startOpen)));
}

std::shared_ptr<QueuedEventTarget> QueuedEventTarget::makeBounded(
    dispatch::QueuePtr queue, std::shared_ptr<AudioBacklog> backlog, Duration duration,
    Handler handler) {
    return registered(std::shared_ptr<QueuedEventTarget>(
        new QueuedEventTarget(std::move(queue), std::move(backlog), std::move(duration),
                              std::move(handler), /*open=*/false)));
}

std::shared_ptr<QueuedEventTarget> QueuedEventTarget::registered(
    std::shared_ptr<QueuedEventTarget> target) {
    // The connection holds the target weakly: a target its owner dropped without closing
    // receives nothing more.
    std::weak_ptr<QueuedEventTarget> weak = target;
    target->id_ =
        DaemonClient::shared().addEventHandler([weak](nlohmann::json header, std::string body) {
            if (auto self = weak.lock()) {
                self->receive(std::move(header), std::move(body));
            }
        });
    return target;
}

QueuedEventTarget::QueuedEventTarget(dispatch::QueuePtr queue,
                                     std::shared_ptr<AudioBacklog> backlog, Duration duration,
                                     Handler handler, bool open)
    : queue_(std::move(queue)),
      backlog_(std::move(backlog)),
      duration_(std::move(duration)),
      handler_(std::move(handler)),
      open_(open) {}

QueuedEventTarget::~QueuedEventTarget() {
    close();
}

void QueuedEventTarget::setOpen(bool open) {
    std::lock_guard lock(mutex_);
    // Closing is final: a setOpen(true) that arrives after close() changes nothing.
    if (!closed_) {
        open_ = open;
    }
}

void QueuedEventTarget::close() {
    {
        std::lock_guard lock(mutex_);
        if (closed_) {
            return;
        }
        closed_ = true;
        open_ = false;
    }
    DaemonClient::shared().removeEventHandler(id_);
}

void QueuedEventTarget::receive(nlohmann::json header, std::string body) {
    {
        std::lock_guard lock(mutex_);
        if (!open_) {
            return;  // sent before the daemon heard that the target stopped
        }
    }
    std::chrono::nanoseconds held{0};
    if (backlog_) {
        held = duration_(header, body);
        if (!backlog_->admit(held)) {
            return;
        }
    }
    // The block holds a reference, so the target and its handler outlive each queued event even if
    // the owner lets go meanwhile.
    dispatch::async(queue_, [self = shared_from_this(), held, header = std::move(header),
                             body = std::move(body)]() mutable {
        self->run(header, body);
        // Admitted time is given back even when run() skipped the handler; otherwise events of a
        // stopped target would keep filling the backlog.
        if (self->backlog_) {
            self->backlog_->release(held);
        }
    });
}

void QueuedEventTarget::run(const nlohmann::json& header, std::string& body) {
    bool open;
    {
        // Only the flag is read under the lock, so the handler may itself call setOpen() or
        // close() without deadlock.
        std::lock_guard lock(mutex_);
        open = open_;
    }
    if (open) {
        handler_(header, body);
    }
}

}  // namespace simulated
