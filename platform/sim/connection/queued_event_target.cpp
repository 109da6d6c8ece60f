#include "connection/queued_event_target.h"

#include "connection/sim_client.h"

namespace platform_sim {

std::shared_ptr<QueuedEventTarget> QueuedEventTarget::make(dispatch::QueuePtr queue,
                                                           Backlog backlog, Handler handler,
                                                           bool startOpen, DropObserver onDrop) {
    std::shared_ptr<QueuedEventTarget> target(new QueuedEventTarget(
        std::move(queue), backlog, std::move(handler), startOpen, std::move(onDrop)));
    // The connection holds the target weakly: a target its owner dropped without closing
    // receives nothing more.
    std::weak_ptr<QueuedEventTarget> weak = target;
    target->id_ =
        SimClient::shared().addEventHandler([weak](const nlohmann::json& header, std::string body) {
            if (auto self = weak.lock()) {
                self->receive(header, std::move(body));
            }
        });
    return target;
}

QueuedEventTarget::QueuedEventTarget(dispatch::QueuePtr queue, Backlog backlog, Handler handler,
                                     bool open, DropObserver onDrop)
    : queue_(std::move(queue)),
      backlog_(backlog),
      handler_(std::move(handler)),
      onDrop_(std::move(onDrop)),
      open_(open) {}

QueuedEventTarget::~QueuedEventTarget() {
    close();
}

void QueuedEventTarget::setOpen(bool open) {
    std::lock_guard lock(mutex_);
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
    SimClient::shared().removeEventHandler(id_);
}

void QueuedEventTarget::receive(const nlohmann::json& header, std::string body) {
    {
        std::lock_guard lock(mutex_);
        if (!open_) {
            return;  // sent before the daemon heard that the target stopped
        }
    }
    if (backlog_ == Backlog::dropWhileBusy && busy_.exchange(true)) {
        const std::uint64_t dropped = dropped_.fetch_add(1, std::memory_order_relaxed) + 1;
        if (onDrop_) {
            onDrop_(dropped);
        }
        return;
    }
    auto self = shared_from_this();
    dispatch::async(queue_,
                    [self, header, body = std::move(body)]() mutable { self->run(header, body); });
}

void QueuedEventTarget::run(const nlohmann::json& header, std::string& body) {
    bool open;
    {
        std::lock_guard lock(mutex_);
        open = open_;
    }
    if (open) {
        handler_(header, body);
    }
    busy_.store(false);
}

}  // namespace platform_sim
