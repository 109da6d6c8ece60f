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
    bool spawn = false;
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        // Each queued job needs an idle worker of its own; the workers that are idle right now
        // may already be promised to jobs queued a moment ago and not yet taken.
        if (static_cast<std::size_t>(idle_) < jobs_.size() && threads_ < maxThreads) {
            ++threads_;
            spawn = true;
        }
    }
    if (!spawn) {
        jobArrived_.notify_one();
        return;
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
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        const bool haveJob =
            jobArrived_.wait_for(lock, idleRetirement, [this] { return !jobs_.empty(); });
        --idle_;
        if (!haveJob) {
            if (threads_ > keptThreads()) {
                --threads_;
                return;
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
