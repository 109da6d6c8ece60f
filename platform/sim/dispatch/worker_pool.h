// The threads that run the work of global and serial queues.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace dispatch::detail {

// A process-wide pool of worker threads serving one FIFO of jobs. Idle workers sleep, each on a
// condition variable of its own, and cost no CPU. A job wakes the worker that went idle last:
// its caches still hold what the previous job touched, which for a serial queue's next turn
// (an IO cycle every 10.7 ms, say) is the same converter and buffers. Waking the one idle the
// longest instead, as a shared condition variable does, passes the turns of a lone busy queue
// round every idle worker in turn, each starting cold.
//
// The pool grows whenever a job arrives and no idle worker is left to take it, up to
// maxThreads. That is what keeps a work item that blocks (a handler waiting on a semaphore for a
// minute, say) from starving the items that would unblock it; libdispatch's overcommitting
// queues behave the same way. Workers beyond keptThreads() retire after a few idle seconds, so a
// burst of blocking work does not leave dozens of threads behind.
class WorkerPool {
  public:
    static constexpr int maxThreads = 64;

    // The one pool of the process. It is never destroyed (see shared() in the .cpp).
    static WorkerPool& shared();

    // Queues job for the next free worker. Any thread.
    void submit(std::function<void()> job);

    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

  private:
    WorkerPool() = default;
    ~WorkerPool() = default;
    static int keptThreads();
    // One idle worker's wake-up: set and notified by submit() once the worker is taken off the
    // idle stack and promised a job. Lives in its worker's serve() frame.
    struct IdleWorker {
        std::condition_variable wake;
        bool promised = false;
    };

    // The loop of each worker thread.
    void serve();

    std::mutex mutex_;
    std::deque<std::function<void()>> jobs_;
    // The workers that wait for a job and were promised none, the one idle the shortest last.
    std::vector<IdleWorker*> idle_;
    int threads_ = 0;
};

}  // namespace dispatch::detail
