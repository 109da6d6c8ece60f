// The process-tap back-end: records what the Mac plays, minus the product's own processes,
// through a Core Audio process tap made the only member of a private aggregate device; an IO
// block on that device converts each cycle to 16 kHz mono 16-bit and writes it as one frame.
//
// Queues: construction, prepare() and start() run on the start-up thread; the IO block and every
// converter rebuild on ioQueue; listeners and the stall watchdog on controlQueue; trips hand the
// teardown and the exit to the main queue. tearDown() never runs on ioQueue or controlQueue.
//
// The class is split by concern: construction and the two helpers here (tap_capture.cpp), the
// IO path (tap_io.cpp), preparation and the permission probe (tap_prepare.cpp), start,
// listeners and watchdog (tap_listeners.cpp), teardown (tap_teardown.cpp).
#pragma once

#include "audio-tap/contract/capture.h"
#include "audio-tap/tap/held_cycles.h"
#include "audio-tap/tap/rate_check.h"
#include "audio-tap/tap/sample_time_stamps.h"
#include "audio-tap/tap/tap_error.h"
#include "platform/av_audio.h"
#include "platform/core_audio.h"
#include "platform/core_foundation.h"
#include "platform/dispatch.h"

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin::audiotap {

inline constexpr double tapProbeTimeoutSeconds = 90.0;
inline constexpr std::uint64_t tapStallNanoseconds = 10'000'000'000;
inline constexpr double tapWatchdogIntervalSeconds = 1.0;
inline constexpr double tapDrainTimeoutSeconds = 2.0;
inline constexpr std::int64_t aggregateAliveAttempts = 20;
inline constexpr double aggregateAliveIntervalSeconds = 0.1;
inline constexpr std::uint32_t converterSlackFrames = 32;
// Exact zeros from a tap while a process it captures plays: a dead tap after this long, once it
// has delivered sound before, or after the longer time when it never has.
inline constexpr std::uint64_t tapSilentAfterSoundNanoseconds = 2'000'000'000;
inline constexpr std::uint64_t tapSilentFromStartNanoseconds = 5'000'000'000;
// IO counts as flowing, for the dead-tap check, while its last callback is this recent.
inline constexpr std::uint64_t tapFlowingNanoseconds = 1'000'000'000;
// Audio that waits for the rate check's verdict, in seconds at the assumed rate, beyond the two
// newest cycles that it always keeps.
inline constexpr double heldCyclesMaxSeconds = 0.1;

// The watchdog's decision: true when more than tapStallNanoseconds have passed between the last
// audio callback and now, both on the monotonic clock in nanoseconds (now is never earlier).
bool isStalled(std::uint64_t lastCallbackNanoseconds, std::uint64_t nowNanoseconds);

// The dead-tap check's first half: true when the tap has delivered only exact zeros for too long
// while its IO still flows (a stopped IO is the stall watchdog's). All times on the monotonic
// clock in nanoseconds; `lastSound` is the last cycle with a sample other than zero, or the start
// when `heardSound` is false.
bool isSilentTooLong(std::uint64_t lastSoundNanoseconds, bool heardSound,
                     std::uint64_t lastCallbackNanoseconds, std::uint64_t nowNanoseconds);

class TapCapture : public Capture, public std::enable_shared_from_this<TapCapture> {
  public:
    // Creates the queues and the output format, and finds the parent application; creates no
    // Core Audio object. The caller's thread.
    TapCapture();
    ~TapCapture() override;
    TapCapture(const TapCapture&) = delete;
    TapCapture& operator=(const TapCapture&) = delete;

    // Builds the tap, its aggregate device, the converter and the IO block, and confirms the
    // permission; or gives the error, leaving what it built recorded for tearDown(). Called once,
    // on the start-up thread; blocks up to about 2 s for the device and 90 s for the prompt.
    std::optional<TapError> prepare();
    // Registers the listeners, then catches up on a format or process list that changed since
    // prepare() (as the listeners would have), starts the device and the watchdog. On a device
    // that does not start, tears down and ends the process with "start-failed". The start-up
    // thread.
    void start();
    // Releases everything in order, once; later calls return at once. Any thread but ioQueue
    // and controlQueue.
    void tearDown();
    // Tears down, then calls `then`, both before it returns.
    void stop(std::function<void()> then) override;

    // The product's processes to leave out of the tap: those whose bundle identifier is the
    // parent application's, or starts with it and a dot, never this process itself. The
    // caller's queue (start-up, or controlQueue).
    std::vector<coreaudio::AudioObjectID> tovrinProcessObjects() const;

  private:
    struct Flags {
        bool isStopping = false;
        std::uint64_t lastCallbackNanoseconds = 0;
        // The last cycle that held a sample other than zero; the start until the first.
        std::uint64_t lastSoundNanoseconds = 0;
        bool heardSound = false;
    };
    struct ListenerEntry {
        coreaudio::AudioObjectID object = 0;
        coreaudio::AudioObjectPropertyAddress address;
        coreaudio::AudioObjectPropertyListenerBlock listener;
    };

    // ioQueue only. Does nothing for the format the converter already takes.
    bool rebuildConverter(const coreaudio::AudioStreamBasicDescription& format);
    // ioQueue only: one IO cycle, judged by the rate check, then converted and written as one
    // frame once its rate is known (the cycle after it has come), or nothing.
    void writeCycleAsFrame(const coreaudio::AudioBufferList* inputData,
                           const coreaudio::AudioTimeStamp* inputTime);
    // ioQueue only: one cycle converted with the converter of now and written as one frame;
    // `cycleMs` is when its first frame was captured, in milliseconds of the host clock.
    void convertAndWrite(const coreaudio::AudioBufferList& inputData, double cycleMs);
    // ioQueue only: the converter takes the tap's samples at `rate`, said in a format-changed
    // line; false when no converter takes it (the capture has tripped).
    bool takeRate(double rate);
    // ioQueue only: converts and writes every held cycle.
    void releaseHeldCycles();
    // ioQueue only: the audio the converter still holds (its filter's delay), flushed and
    // written right after the last frame, before the converter is replaced.
    void writeConverterTail();
    // The steps of prepare(), in their order; each but the first gives the error that ends the
    // preparation, or nothing. The start-up thread.
    void describeTapWithoutProduct();
    std::optional<TapError> createTap();
    std::optional<TapError> readTapFormat();
    std::optional<TapError> createAggregateDevice();
    // Reads the device's alive state up to aggregateAliveAttempts times, pausing between reads.
    std::optional<TapError> waitUntilAggregateIsAlive();
    std::optional<TapError> runAggregateAtTapRate();
    std::optional<TapError> buildFirstConverter();
    std::optional<TapError> createIoBlock();
    // Waits up to tapProbeTimeoutSeconds for the user's answer to the permission prompt.
    std::optional<TapError> probePermission();

    void addListener(coreaudio::AudioObjectID object,
                     coreaudio::AudioObjectPropertySelector selector,
                     std::function<void(TapCapture&)> reaction);
    // controlQueue.
    void formatChanged();
    void aliveChanged();
    void processesChanged();
    void nominalRateChanged();
    // Trips when the default output device is another than prepare() saw.
    void defaultDeviceChanged();
    void checkStall();
    void checkSilence();
    // A process the tap captures (not left out, not this tool) that runs output: its bundle
    // identifier, or "pid N"; none when none does. controlQueue.
    std::optional<std::string> capturedProcessPlaying() const;
    // Any queue: one report line, then teardown and exit 75 on the main queue; nothing once
    // teardown has begun.
    void trip(std::string_view tag, std::string_view message);

    const dispatch::QueuePtr ioQueue_;
    const dispatch::QueuePtr controlQueue_;
    std::mutex flagsLock_;  // held only to read or write flags_, never across a call out
    Flags flags_;
    const pid_t ownPid_;
    const std::optional<std::string> parentBundle_;
    const avaudio::AVAudioFormatPtr outputFormat_;

    // Written by prepare() before any listener exists, then only on controlQueue.
    cf::Ref<coreaudio::CATapDescription> description_;
    std::vector<coreaudio::AudioObjectID> excludedProcesses_;
    coreaudio::AudioStreamBasicDescription tapFormat_{};
    // The default output device prepare() saw, so that start() can tell a change during the
    // permission prompt.
    coreaudio::AudioObjectID defaultOutputDevice_ = 0;
    // Set by prepare(), never reset.
    coreaudio::AudioObjectID tapID_ = 0;
    coreaudio::AudioObjectID aggregateID_ = 0;
    std::optional<coreaudio::AudioDeviceIOProcID> ioProcID_;
    // Written by start() and tearDown().
    std::vector<ListenerEntry> listeners_;
    dispatch::TimerSourcePtr watchdog_;
    // ioQueue only (prepare() sets them before any cycle).
    coreaudio::AudioStreamBasicDescription sourceDescription_{};
    avaudio::AVAudioFormatPtr sourceFormat_;
    avaudio::AVAudioConverterPtr converter_;
    RateCheck rateCheck_;
    HeldCycles heldCycles_;
    // Places the cycles that come without a valid host time.
    SampleTimeStamps sampleTimeStamps_;
    // Where the last frame written ends, in milliseconds of the frames' clock.
    std::optional<double> lastFrameEndMs_;
    // The audio the converter holds back now: input taken minus output given, in milliseconds.
    double converterHeldBackMs_ = 0;
    // The last cycle's output buffer, kept for the next cycle that wants the same room.
    avaudio::AVAudioPCMBufferPtr outputBuffer_;
};

}  // namespace tovrin::audiotap
