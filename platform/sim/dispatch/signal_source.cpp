// Signal sources: the signal watcher feeds their SourceCore.
//
// Why the header asks for signal sources to be made on the main thread, and for process-directed
// signals only: Linux drops a process-directed signal whose disposition is SIG_IGN unless the
// main thread blocks it, so the block must be in place on the main thread; and a signal aimed at
// one thread with raise() or pthread_kill() stays pending on that thread, where the watcher's
// signalfd never reads it.
#include "dispatch/signal_watcher.h"
#include "dispatch/source_core.h"

#include <memory>
#include <utility>

namespace dispatch {
namespace detail {
namespace {

class SignalSource final : public Source {
  public:
    SignalSource(int signo, QueuePtr queue)
        : signo_(signo), core_(std::make_shared<SourceCore>(std::move(queue))) {}

    void setEventHandler(std::function<void()> handler) override {
        core_->setHandler(std::move(handler));
    }

    // The watcher holds the core from here until cancel(), so a resumed source keeps running
    // its handler after its creator lets go of it, as on macOS.
    void resume() override {
        if (core_->resume()) {
            SignalWatcher::shared().attach(signo_, core_);
        }
    }

    void cancel() override {
        if (core_->cancel()) {
            SignalWatcher::shared().detach(signo_, core_.get());
        }
    }

    bool isCancelled() const override { return core_->isCancelled(); }

  private:
    const int signo_;
    const std::shared_ptr<SourceCore> core_;
};

}  // namespace
}  // namespace detail

SourcePtr makeSignalSource(int signalNumber, const QueuePtr& queue) {
    // Blocked now, in the creating thread, rather than at resume(): from this call on the signal
    // is only ever read by the watcher, which starts reading it when a source is resumed.
    detail::SignalWatcher::shared().block(signalNumber);
    return std::make_shared<detail::SignalSource>(signalNumber, queue);
}

}  // namespace dispatch
