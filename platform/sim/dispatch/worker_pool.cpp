#include "dispatch/worker_pool.h"

#include "dispatch/thread_spawn.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

namespace dispatch::detail {
namespace {

constexpr auto idleRetirement = std::chrono::seconds(5);

}  // namespace

WorkerPool& WorkerPool::shared() {
    // Leaked on purpose: the process ends through exit() while workers may still be running
    // jobs, and a destructor run by exit() would pull the queue out from under them.
    static WorkerPool* const pool = new WorkerPool();
    return *pool;
}

int WorkerPool::keptThreads() {
    static const int kept = std::max(2, static_cast<int>(std::thread::hardware_concurrency()));
    return kept;
}

void WorkerPool::submit(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        // Each queued job is promised a worker of its own: the one idle the shortest, or a new
        // one when every idle worker is promised to a job queued a moment ago and not yet taken.
        // The notification is made under the lock, because a worker that is not promised may
        // retire and take its condition variable with it as soon as the lock is free.
        if (!idle_.empty()) {
            IdleWorker* const worker = idle_.back();
            idle_.pop_back();
            worker->promised = true;
            worker->wake.notify_one();
            return;
        }
        if (threads_ >= maxThreads) {
            return;  // the job runs when a worker frees up
        }
        ++threads_;
    }
    try {
        platform::spawnQuietThread([this] { serve(); }, "dispatch.worker").detach();
    } catch (const std::system_error&) {
        // The system refused another thread. The job still runs when a worker frees up, unless
        // there is no worker at all.
        std::lock_guard lock(mutex_);
        --threads_;
        if (threads_ == 0) {
            throw;
        }
    }
}

void WorkerPool::serve() {
    IdleWorker self;
    std::unique_lock lock(mutex_);
    for (;;) {
        // A worker that has just finished a job takes the next one without going idle; a job
        // may so be taken by another worker than the one it was promised, which then finds the
        // queue empty and goes idle again.
        if (jobs_.empty()) {
            self.promised = false;
            idle_.push_back(&self);
            // A kept worker waits on in its place in the stack rather than moving to the top.
            while (!self.wake.wait_for(lock, idleRetirement, [&self] { return self.promised; })) {
                if (threads_ > keptThreads()) {
                    std::erase(idle_, &self);
                    --threads_;
                    return;
                }
            }
            continue;
        }
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        // The job's captures (queues, sources) are released here, outside the pool's lock,
        // because their destructors may submit work themselves.
        job = nullptr;
        lock.lock();
    }
}

}  // namespace dispatch::detail
