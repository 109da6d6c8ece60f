// Dispatch: queues, timers, signal sources and semaphores.
//
// The system's code reaches Dispatch only through this header. The operations mirror the ones the
// tools rely on (main queue and dispatchMain, global queues by quality of service, serial labelled
// queues, async, sync, after, timer and signal sources, semaphores with deadlines, detached
// threads); settings that the tools never name are not offered.
//
// Every function here may be called from any thread unless its comment says otherwise. Queues,
// sources and semaphores are reference counted; a source or queue stays alive while work that
// targets it is pending.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace dispatch {

// Quality-of-service classes: how urgent the work of a queue is. A hint to the scheduler; the
// system's code relies on no order between classes.
enum class Qos { unspecified, background, utility, defaultQos, userInitiated, userInteractive };

// Deadlines are absolute times on the uptime clock, in nanoseconds (what Dispatch calls
// DISPATCH_TIME_NOW-relative times). timeNow is "now", timeForever never arrives.
using Time = std::uint64_t;
inline constexpr Time timeNow = 0;
inline constexpr Time timeForever = ~Time{0};
// The deadline deltaNanoseconds after `base` (timeNow stands for the current uptime). Saturates
// instead of wrapping; a negative delta is clamped at the base.
Time time(Time base, std::int64_t deltaNanoseconds);
// The current uptime clock in nanoseconds; the clock that Time values are measured on.
std::uint64_t uptimeNanoseconds();

inline constexpr std::int64_t nanosecondsPerSecond = 1'000'000'000;

class Queue {
  public:
    virtual ~Queue() = default;
    // The label given at creation ("com.apple.main-thread" style labels for the built-in ones).
    virtual const std::string& label() const = 0;
    // True while the calling thread is running a work item of this queue.
    virtual bool isCurrent() const = 0;
};
using QueuePtr = std::shared_ptr<Queue>;

// The main queue is served only once the main thread calls dispatchMain().
QueuePtr mainQueue();
// Concurrent global queues, one per class; work items run in parallel on worker threads.
QueuePtr globalQueue(Qos qos);
// A serial queue: its work items run one at a time, in submission order.
QueuePtr makeSerialQueue(std::string label, Qos qos = Qos::unspecified);

// Submits work and returns at once.
void async(const QueuePtr& queue, std::function<void()> work);
// Submits work and waits until it has run. Calling it for the serial queue the caller is
// running on would wait for itself forever, as on macOS.
void sync(const QueuePtr& queue, std::function<void()> work);
// Submits work at the deadline (or at once when the deadline has passed).
void after(Time deadline, const QueuePtr& queue, std::function<void()> work);

// Hands the main thread to the main queue for good. Never returns; the process ends through
// exit() from some work item or thread.
[[noreturn]] void dispatchMain();

// A timer or signal source. Sources are created suspended: set the handler (and, for a timer,
// the schedule), then resume(). Handlers run on the source's target queue; a source never runs
// two handlers at the same time, and events that arrive while a handler is pending are merged
// into it, as Dispatch does.
class Source {
  public:
    virtual ~Source() = default;
    virtual void setEventHandler(std::function<void()> handler) = 0;
    // Starts delivery. Calling it a second time has no effect.
    virtual void resume() = 0;
    // Stops delivery for good: no handler starts after cancel() returns. A handler that is
    // already running finishes.
    virtual void cancel() = 0;
    virtual bool isCancelled() const = 0;
};
using SourcePtr = std::shared_ptr<Source>;

class TimerSource : public Source {
  public:
    // First fire at `start`, then every `intervalNanoseconds` (0: fire once). The leeway is a
    // hint: how late the system may fire to save work.
    virtual void setTimer(Time start, std::uint64_t intervalNanoseconds,
                          std::uint64_t leewayNanoseconds) = 0;
};
using TimerSourcePtr = std::shared_ptr<TimerSource>;

TimerSourcePtr makeTimerSource(const QueuePtr& queue);
// A signal source sees the signal even when its disposition is SIG_IGN. Creating one blocks the
// signal in the calling thread; threads the platform layer starts block every asynchronous
// signal, so the signal reaches only the source. Create signal sources on the main thread, and
// count only on process-directed signals (kill(), a terminal, the kernel) reaching them: that is
// what every implementation of this header delivers.
SourcePtr makeSignalSource(int signalNumber, const QueuePtr& queue);

class Semaphore {
  public:
    virtual ~Semaphore() = default;
    virtual void signal() = 0;
    // Waits for a signal until the deadline; true when signalled, false when the deadline passed.
    virtual bool wait(Time deadline) = 0;
};
using SemaphorePtr = std::shared_ptr<Semaphore>;
SemaphorePtr makeSemaphore(long initialCount);

// Starts body on a new detached thread that blocks every asynchronous signal.
void detachThread(std::function<void()> body);

}  // namespace dispatch
