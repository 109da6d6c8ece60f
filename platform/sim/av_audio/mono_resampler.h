// One channel of floats from one rate to another, streaming, through libsoxr; at equal rates
// the samples only queue up for the room the caller has. Used by one converter on its
// converting thread only.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

struct soxr;

namespace avaudio::simulated {

class MonoResampler {
  public:
    // Null when libsoxr refuses the pair of rates.
    static std::unique_ptr<MonoResampler> make(double inputRate, double outputRate);
    ~MonoResampler();
    MonoResampler(const MonoResampler&) = delete;
    MonoResampler& operator=(const MonoResampler&) = delete;

    // Takes all `count` input frames (what does not fit `room` now stays inside for later
    // calls) and writes up to `room` output frames. Null input with a count of 0 only writes
    // what is already due. False when libsoxr reports an error.
    bool process(const float* in, std::size_t count, float* out, std::size_t room,
                 std::size_t* written);
    // Ends the stream: writes up to `room` frames of what is left, the tail that the filter
    // still holds included. Called again until it writes less than `room`.
    bool flush(float* out, std::size_t room, std::size_t* written);
    // A fresh stream after a flush. False when no new resampler could be made.
    bool restart();

  private:
    MonoResampler(soxr* resampler, double inputRate, double outputRate);
    std::size_t passThrough(const float* in, std::size_t count, float* out, std::size_t room);

    soxr* resampler_;  // null at equal rates
    double inputRate_;
    double outputRate_;
    // At equal rates: input the caller had no room for yet, from pendingStart_ on. libsoxr
    // would pass the samples through unchanged too, but allocates on every call doing it.
    std::vector<float> pending_;
    std::size_t pendingStart_ = 0;
};

}  // namespace avaudio::simulated
