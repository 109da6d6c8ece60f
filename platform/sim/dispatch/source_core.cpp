#include "dispatch/source_core.h"

#include <utility>

namespace dispatch::detail {

void SourceCore::setHandler(std::function<void()> handler) {
    // Declared before the lock, so the replaced handler is destroyed after it is released.
    std::function<void()> replaced;
    std::lock_guard lock(mutex_);
    if (cancelled_) {
        replaced = std::move(handler);
        return;
    }
    replaced = std::exchange(handler_, std::move(handler));
}

bool SourceCore::resume() {
    std::lock_guard lock(mutex_);
    if (resumed_ || cancelled_) {
        return false;
    }
    resumed_ = true;
    return true;
}

bool SourceCore::cancel() {
    std::function<void()> released;
    std::lock_guard lock(mutex_);
    if (cancelled_) {
        return false;
    }
    // From here on runHandler() sees the flag before it starts a handler.
    cancelled_ = true;
    released = std::exchange(handler_, nullptr);
    return true;
}

bool SourceCore::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

void SourceCore::deliver() {
    {
        std::lock_guard lock(mutex_);
        if (!resumed_ || cancelled_) {
            return;
        }
        switch (delivery_) {
            case Delivery::idle:
                delivery_ = Delivery::queued;
                break;
            case Delivery::running:
                delivery_ = Delivery::runAgain;
                return;
            case Delivery::queued:
            case Delivery::runAgain:
                return;
        }
    }
    post();
}

void SourceCore::post() {
    async(queue_, [self = shared_from_this()] { self->runHandler(); });
}

void SourceCore::runHandler() {
    std::function<void()> handler;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) {
            delivery_ = Delivery::idle;
            return;
        }
        delivery_ = Delivery::running;
        // A copy, so that cancel() or setHandler() from inside the handler cannot destroy the
        // function that is running.
        handler = handler_;
    }
    if (handler) {
        handler();
    }
    handler = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (delivery_ != Delivery::runAgain || cancelled_) {
            delivery_ = Delivery::idle;
            return;
        }
        delivery_ = Delivery::queued;
    }
    post();
}

}  // namespace dispatch::detail
