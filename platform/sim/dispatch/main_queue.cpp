// The main queue: served by the main thread alone, from the moment it calls dispatchMain().
#include "dispatch/queue.h"

#include <sys/types.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

namespace dispatch {
namespace detail {
namespace {

class MainQueue final : public QueueBase {
  public:
    MainQueue() : QueueBase("com.apple.main-thread") {}

    // Any thread. Work queued before dispatchMain() waits here until the main thread comes.
    void enqueue(std::function<void()> work, const Frame* callerFrames) override {
        {
            std::lock_guard lock(mutex_);
            items_.push_back(Item{std::move(work), callerFrames});
        }
        itemQueued_.notify_one();
    }

    // The main thread, for the rest of the process's life.
    [[noreturn]] void serve() {
        for (;;) {
            Item item;
            {
                std::unique_lock lock(mutex_);
                itemQueued_.wait(lock, [this] { return !items_.empty(); });
                item = std::move(items_.front());
                items_.pop_front();
            }
            FrameScope scope(this, item.callerFrames);
            item.work();
        }
    }

  private:
    struct Item {
        std::function<void()> work;
        const Frame* callerFrames = nullptr;
    };

    std::mutex mutex_;
    std::condition_variable itemQueued_;
    std::deque<Item> items_;
};

const std::shared_ptr<MainQueue>& theMainQueue() {
    // Leaked on purpose: the main thread serves it until exit(), and exit() runs on some thread
    // while the main thread may still be inside serve().
    static const auto* const queue = new std::shared_ptr<MainQueue>(std::make_shared<MainQueue>());
    return *queue;
}

}  // namespace
}  // namespace detail

QueuePtr mainQueue() {
    return detail::theMainQueue();
}

void dispatchMain() {
    // Only the main thread may serve the main queue: code that checks mainQueue()->isCurrent()
    // relies on running on the thread that owns the process's user interface.
    if (gettid() != getpid()) {
        (void)std::fputs("dispatch::dispatchMain() must be called on the main thread\n", stderr);
        std::abort();
    }
    detail::theMainQueue()->serve();
}

}  // namespace dispatch
