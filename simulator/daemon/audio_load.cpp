/*
 * Prices running audio in nanoseconds of loop time per second and keeps the books on who uses how
 * much. A caller computes the work, asks refusal() whether it fits, and then calls take(), which
 * checks nothing itself. The Share that take() returns stands for the booked entry, and releasing
 * it gives the work back to the client's sum and the total.
 */
#include "audio_load.h"

#include "daemon/limits.h"

#include <cmath>
#include <utility>

namespace sim {
namespace {

// What each part of a mix costs the loop, in nanoseconds (see workOf).
constexpr double frameNs = 24;
constexpr double sampleNs = 9;
constexpr double voiceFrameNs = 17;
constexpr double voiceSampleNs = 1.2;
constexpr double bufferNs = 30000;
constexpr double sentBufferNs = 15000;

std::string milliseconds(std::uint64_t nanoseconds) {
    // Rounds to the nearest millisecond: 1,499,999 ns gives 1 ms and 1,500,000 ns gives 2 ms.
    return std::to_string((nanoseconds + 500'000) / 1'000'000) + " ms";
}

}  // namespace

std::uint64_t AudioLoad::workOf(double sampleRate, std::uint32_t framesPerBuffer,
                                std::uint32_t channels, std::size_t soundingProcesses) {
    // Written as a negation so that NaN is caught too; zero frames would divide by zero below.
    if (!(sampleRate > 0) || framesPerBuffer == 0) {
        return 0;
    }
    const double voices = static_cast<double>(soundingProcesses);
    const double perFrame =
        frameNs + sampleNs * channels + voices * (voiceFrameNs + voiceSampleNs * channels);
    // At 48000 Hz with 480 frames a buffer, two channels and one process, a frame costs 24 + 18 +
    // 19.4 = 61.4 ns and 100 buffers add 3 ms: about 5.9 ms a second.
    const double perSecond = sampleRate * perFrame + sampleRate / framesPerBuffer * bufferNs;
    return static_cast<std::uint64_t>(std::ceil(perSecond));
}

std::uint64_t AudioLoad::copyWorkOf(double sampleRate, std::uint32_t framesPerBuffer,
                                    std::uint32_t channels) {
    if (!(sampleRate > 0) || framesPerBuffer == 0) {
        return 0;
    }
    // Copying has no cost per process: the same stream without mixing takes about 2.4 ms.
    const double perSecond =
        sampleRate * sampleNs * channels + sampleRate / framesPerBuffer * sentBufferNs;
    return static_cast<std::uint64_t>(std::ceil(perSecond));
}

AudioLoad::Share::Share(Share&& other) noexcept
    : load_(std::exchange(other.load_, nullptr)), key_(other.key_) {}

AudioLoad::Share& AudioLoad::Share::operator=(Share&& other) noexcept {
    if (this != &other) {
        // Gives back the entry held so far, which would otherwise stay booked once its key is
        // overwritten.
        release();
        load_ = std::exchange(other.load_, nullptr);
        key_ = other.key_;
    }
    return *this;
}

void AudioLoad::Share::release() {
    if (load_ != nullptr) {
        // The pointer is cleared as it is used, so a second release does nothing. The AudioLoad
        // must outlive its Shares.
        std::exchange(load_, nullptr)->release(key_);
    }
}

std::string AudioLoad::refusal(std::uint64_t client, std::uint64_t work) const {
    // The count does not yet include the newcomer, hence >=. The sums below do include it, so work
    // that lands exactly on a limit is accepted.
    if (entries_.size() >= limits::maxRunningAudioTotal) {
        return "the daemon runs " + std::to_string(entries_.size()) +
               " IO procs and streams, the limit of all clients together; wait for one to stop";
    }
    const auto found = workOfClient_.find(client);
    const std::uint64_t own = found == workOfClient_.end() ? 0 : found->second;
    if (own + work > limits::maxMixWorkPerSecondPerClient) {
        return "this client's audio would take " + milliseconds(own + work) +
               " of the daemon's time a second, over the limit of " +
               milliseconds(limits::maxMixWorkPerSecondPerClient) +
               " of one client; stop one of its IO procs or streams first";
    }
    if (total_ + work > limits::maxMixWorkPerSecondTotal) {
        return "the audio running would take " + milliseconds(total_ + work) +
               " of the daemon's time a second, over the limit of " +
               milliseconds(limits::maxMixWorkPerSecondTotal) +
               " of all clients together; wait for one to stop";
    }
    // An empty text means that the work fits.
    return {};
}

AudioLoad::Share AudioLoad::take(std::uint64_t client, std::uint64_t work) {
    const std::uint64_t key = nextKey_++;
    entries_[key] = {client, work};
    workOfClient_[client] += work;
    total_ += work;
    return Share(this, key);
}

void AudioLoad::release(std::uint64_t key) {
    const auto found = entries_.find(key);
    if (found == entries_.end()) {
        return;
    }
    // Copied because erasing the entry invalidates `found`, and the client and work are still
    // needed.
    const Entry entry = found->second;
    entries_.erase(found);
    total_ -= entry.work;
    const auto own = workOfClient_.find(entry.client);
    // Subtracts within the test and forgets a client whose sum reaches 0. Its entries with no work
    // may still follow, hence the check for a missing client.
    if (own != workOfClient_.end() && (own->second -= entry.work) == 0) {
        workOfClient_.erase(own);
    }
}

}  // namespace sim
