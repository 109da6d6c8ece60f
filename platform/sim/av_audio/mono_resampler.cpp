#include "av_audio/mono_resampler.h"

#include <soxr.h>

#include <algorithm>

namespace avaudio::simulated {

namespace {

// High quality (20-bit precision, about 120 dB of stopband, passband flat to 0.913 of the lower
// Nyquist frequency), linear phase, float in and out: the conversion to 16-bit is the
// converter's own, so that its rounding and clamping are the same at every rate.
//
// The transforms are kept at 1024 points. libsoxr's default lets them grow to 2^17 for long
// filters, which at 48 kHz -> 16 kHz holds output back until a larger block has arrived: the
// output then trails the input by 23 to 37 ms instead of 9 to 15 ms (512-frame cycles), for
// about a quarter less CPU.
constexpr unsigned log2DftSize = 10;

soxr* createResampler(double inputRate, double outputRate) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    runtime.log2_min_dft_size = log2DftSize;
    runtime.log2_large_dft_size = log2DftSize;
    soxr_error_t error = nullptr;
    soxr* resampler = soxr_create(inputRate, outputRate, 1, &error, &io, &quality, &runtime);
    if (error != nullptr) {
        if (resampler != nullptr) {
            soxr_delete(resampler);
        }
        return nullptr;
    }
    return resampler;
}

// Room for this many queued frames at equal rates is made at construction; it grows only when
// a caller leaves more than that without room.
constexpr std::size_t initialPendingFrames = 4096;

}  // namespace

std::unique_ptr<MonoResampler> MonoResampler::make(double inputRate, double outputRate) {
    soxr* resampler = nullptr;
    if (inputRate != outputRate) {
        resampler = createResampler(inputRate, outputRate);
        if (resampler == nullptr) {
            return nullptr;
        }
    }
    return std::unique_ptr<MonoResampler>(new MonoResampler(resampler, inputRate, outputRate));
}

MonoResampler::MonoResampler(soxr* resampler, double inputRate, double outputRate)
    : resampler_(resampler), inputRate_(inputRate), outputRate_(outputRate) {
    if (resampler_ == nullptr) {
        pending_.reserve(initialPendingFrames);
    }
}

MonoResampler::~MonoResampler() {
    if (resampler_ != nullptr) {
        soxr_delete(resampler_);
    }
}

std::size_t MonoResampler::passThrough(const float* in, std::size_t count, float* out,
                                       std::size_t room) {
    const std::size_t queued = pending_.size() - pendingStart_;
    const std::size_t fromQueue = std::min(room, queued);
    std::copy_n(pending_.begin() + static_cast<std::ptrdiff_t>(pendingStart_), fromQueue, out);
    pendingStart_ += fromQueue;
    if (pendingStart_ == pending_.size()) {
        pending_.clear();
        pendingStart_ = 0;
    }
    // New input goes out only behind everything queued before it: whenever something is left
    // in the queue, the queue has taken all the room.
    const std::size_t fromInput = std::min(room - fromQueue, count);
    std::copy_n(in, fromInput, out + fromQueue);
    if (fromInput < count) {
        pending_.erase(pending_.begin(),
                       pending_.begin() + static_cast<std::ptrdiff_t>(pendingStart_));
        pendingStart_ = 0;
        pending_.insert(pending_.end(), in + fromInput, in + count);
    }
    return fromQueue + fromInput;
}

bool MonoResampler::process(const float* in, std::size_t count, float* out, std::size_t room,
                            std::size_t* written) {
    *written = 0;
    if (resampler_ == nullptr) {
        *written = passThrough(in, in != nullptr ? count : 0, out, room);
        return true;
    }
    // libsoxr reads a null input as the end of the stream; a call that only collects output
    // due from earlier input passes a valid pointer and no frames.
    static constexpr float none = 0.0F;
    // No done-count for the input: libsoxr then takes all of it, rather than only what the
    // output room would need, since the caller cannot keep the rest.
    return soxr_process(resampler_, in != nullptr ? in : &none, in != nullptr ? count : 0, nullptr,
                        out, room, written) == nullptr;
}

bool MonoResampler::flush(float* out, std::size_t room, std::size_t* written) {
    *written = 0;
    if (resampler_ == nullptr) {
        *written = passThrough(nullptr, 0, out, room);
        return true;
    }
    return soxr_process(resampler_, nullptr, 0, nullptr, out, room, written) == nullptr;
}

bool MonoResampler::restart() {
    if (resampler_ == nullptr) {
        pending_.clear();  // empty already: a flush gave all of it
        pendingStart_ = 0;
        return true;
    }
    // A new resampler rather than soxr_clear: a flushed one is not meant to take input again.
    soxr* fresh = createResampler(inputRate_, outputRate_);
    if (fresh == nullptr) {
        return false;
    }
    soxr_delete(resampler_);
    resampler_ = fresh;
    return true;
}

}  // namespace avaudio::simulated
