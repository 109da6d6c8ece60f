// Counting semaphores with deadlines.
#include "dispatch/dispatch_time.h"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace dispatch {
namespace {

class CountingSemaphore final : public Semaphore {
  public:
    explicit CountingSemaphore(long count) : count_(count) {}

    void signal() override {
        // Notified under the lock: a waiter that returns may drop the last reference and destroy
        // the semaphore, which must not happen while notify_one() is still using it.
        std::lock_guard lock(mutex_);
        ++count_;
        signalled_.notify_one();
    }

    bool wait(Time deadline) override {
        std::unique_lock lock(mutex_);
        while (count_ <= 0) {
            if (deadline == timeForever) {
                signalled_.wait(lock);
                continue;
            }
            // Checked before waiting, so a deadline that has passed makes this a try-wait.
            if (uptimeNanoseconds() >= deadline) {
                return false;
            }
            signalled_.wait_until(lock, detail::steadyTimePoint(deadline));
        }
        --count_;
        return true;
    }

  private:
    std::mutex mutex_;
    std::condition_variable signalled_;
    long count_;
};

}  // namespace

SemaphorePtr makeSemaphore(long initialCount) {
    return std::make_shared<CountingSemaphore>(initialCount);
}

}  // namespace dispatch
