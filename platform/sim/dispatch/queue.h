// The common base of the Linux queues and the record of which queues a thread is running.
#pragma once

#include "platform/dispatch.h"

#include <functional>
#include <string>

namespace dispatch::detail {

// One queue whose work item the thread is running. Frames chain outwards: a work item submitted
// with sync() runs with its submitter's frames as parent, so that code inside it still counts as
// running on the queue that called sync(), as on macOS.
struct Frame {
    const Queue* queue = nullptr;
    const Frame* parent = nullptr;
};

// The calling thread's innermost frame, or nullptr when it runs no work item.
const Frame* currentFrames();

// Marks the calling thread as running a work item of `queue` for the scope's lifetime.
class FrameScope {
  public:
    FrameScope(const Queue* queue, const Frame* parent);
    ~FrameScope();
    FrameScope(const FrameScope&) = delete;
    FrameScope& operator=(const FrameScope&) = delete;

  private:
    Frame frame_;
    const Frame* saved_;
};

class QueueBase : public Queue {
  public:
    explicit QueueBase(std::string label) : label_(std::move(label)) {}
    const std::string& label() const override { return label_; }
    bool isCurrent() const override;

    // Queues work. callerFrames are the frames of a thread that waits in sync() for this work,
    // nullptr for async work. Any thread.
    virtual void enqueue(std::function<void()> work, const Frame* callerFrames) = 0;
    // Runs work through the queue and returns once it has run. The default queues it behind the
    // earlier items and blocks the calling thread until it is done.
    virtual void runSync(std::function<void()> work);

  private:
    std::string label_;
};

}  // namespace dispatch::detail
