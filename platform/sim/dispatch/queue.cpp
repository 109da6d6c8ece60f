// Serial and global queues on the worker pool, and the functions that submit work.
#include "dispatch/queue.h"

#include "dispatch/timer_thread.h"
#include "dispatch/worker_pool.h"

#include <array>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

namespace dispatch {
namespace detail {
namespace {

thread_local const Frame* innermostFrame = nullptr;

// A serial queue borrows one worker at a time. It keeps the worker for at most this many items
// and then queues itself again behind other jobs, so a busy queue cannot hog a worker while
// other queues wait.
constexpr int itemsPerTurn = 16;

class SerialQueue final : public QueueBase, public std::enable_shared_from_this<SerialQueue> {
  public:
    using QueueBase::QueueBase;

    void enqueue(std::function<void()> work, const Frame* callerFrames) override {
        bool startTurn = false;
        {
            std::lock_guard lock(mutex_);
            items_.push_back(Item{std::move(work), callerFrames});
            startTurn = !draining_;
            draining_ = true;
        }
        if (startTurn) {
            scheduleTurn();
        }
    }

  private:
    struct Item {
        std::function<void()> work;
        const Frame* callerFrames = nullptr;
    };

    // The job keeps the queue alive until its turn ends, even when nobody else refers to it.
    void scheduleTurn() {
        WorkerPool::shared().submit([self = shared_from_this()] { self->drain(); });
    }

    // Runs on a worker. draining_ stays true for the whole turn, which is what keeps a second
    // worker off this queue.
    void drain() {
        for (int ran = 0; ran < itemsPerTurn; ++ran) {
            Item item;
            {
                std::lock_guard lock(mutex_);
                if (items_.empty()) {
                    draining_ = false;
                    return;
                }
                item = std::move(items_.front());
                items_.pop_front();
            }
            FrameScope scope(this, item.callerFrames);
            item.work();
        }
        scheduleTurn();
    }

    std::mutex mutex_;
    std::deque<Item> items_;
    bool draining_ = false;
};

// A concurrent queue: each item is its own pool job. The global queues live for the whole
// process, so jobs may refer to them by plain pointer.
class GlobalQueue final : public QueueBase {
  public:
    using QueueBase::QueueBase;

    void enqueue(std::function<void()> work, const Frame* callerFrames) override {
        WorkerPool::shared().submit([this, work = std::move(work), callerFrames] {
            FrameScope scope(this, callerFrames);
            work();
        });
    }

    // Nothing orders the items of a concurrent queue, so sync work runs right on the calling
    // thread. That also keeps a worker that calls sync() from needing a second worker.
    void runSync(std::function<void()> work) override {
        FrameScope scope(this, currentFrames());
        work();
    }
};

QueueBase& base(const QueuePtr& queue) {
    return static_cast<QueueBase&>(*queue);
}

}  // namespace

const Frame* currentFrames() {
    return innermostFrame;
}

FrameScope::FrameScope(const Queue* queue, const Frame* parent)
    : frame_{queue, parent}, saved_(innermostFrame) {
    innermostFrame = &frame_;
}

FrameScope::~FrameScope() {
    innermostFrame = saved_;
}

bool QueueBase::isCurrent() const {
    for (const Frame* frame = innermostFrame; frame != nullptr; frame = frame->parent) {
        if (frame->queue == this) {
            return true;
        }
    }
    return false;
}

void QueueBase::runSync(std::function<void()> work) {
    std::mutex mutex;
    std::condition_variable doneChanged;
    bool done = false;
    // The caller's frames stay valid: this thread is blocked below until the work has run.
    enqueue(
        [&] {
            work();
            // Notified under the lock so that the waiter cannot return and destroy the
            // condition variable before notify_one() is done with it.
            std::lock_guard lock(mutex);
            done = true;
            doneChanged.notify_one();
        },
        currentFrames());
    std::unique_lock lock(mutex);
    doneChanged.wait(lock, [&] { return done; });
}

}  // namespace detail

// Quality of service names the threads of a global queue and orders nothing: each class has its
// own queue, and a serial queue ignores its class.
QueuePtr globalQueue(Qos qos) {
    // Leaked on purpose, like every process-wide object here: exit() must not destroy a queue
    // that worker threads are still running.
    static const auto* const queues = new std::array<QueuePtr, 5>{
        std::make_shared<detail::GlobalQueue>("com.apple.root.background-qos"),
        std::make_shared<detail::GlobalQueue>("com.apple.root.utility-qos"),
        std::make_shared<detail::GlobalQueue>("com.apple.root.default-qos"),
        std::make_shared<detail::GlobalQueue>("com.apple.root.user-initiated-qos"),
        std::make_shared<detail::GlobalQueue>("com.apple.root.user-interactive-qos"),
    };
    switch (qos) {
        case Qos::background:
            return (*queues)[0];
        case Qos::utility:
            return (*queues)[1];
        case Qos::userInitiated:
            return (*queues)[3];
        case Qos::userInteractive:
            return (*queues)[4];
        case Qos::unspecified:
        case Qos::defaultQos:
            break;
    }
    return (*queues)[2];
}

QueuePtr makeSerialQueue(std::string label, Qos /*qos*/) {
    return std::make_shared<detail::SerialQueue>(std::move(label));
}

void async(const QueuePtr& queue, std::function<void()> work) {
    detail::base(queue).enqueue(std::move(work), nullptr);
}

void sync(const QueuePtr& queue, std::function<void()> work) {
    detail::base(queue).runSync(std::move(work));
}

void after(Time deadline, const QueuePtr& queue, std::function<void()> work) {
    // A deadline that never arrives never submits anything; dropping the work now frees its
    // captures instead of keeping them in the timer map for good.
    if (deadline == timeForever) {
        return;
    }
    if (deadline <= uptimeNanoseconds()) {
        async(queue, std::move(work));
        return;
    }
    detail::TimerThread::shared().schedule(
        deadline, [queue, work = std::move(work)]() mutable { async(queue, std::move(work)); });
}

}  // namespace dispatch
