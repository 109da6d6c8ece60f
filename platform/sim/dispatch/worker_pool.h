// The threads that run the work of global and serial queues.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace dispatch::detail {

// A process-wide pool of worker threads serving one FIFO of jobs. Idle workers sleep on a
// condition variable and cost no CPU.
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
    // The loop of each worker thread.
    void serve();

    std::mutex mutex_;
    std::condition_variable jobArrived_;
    std::deque<std::function<void()>> jobs_;
    int threads_ = 0;
    int idle_ = 0;
};

}  // namespace dispatch::detail
