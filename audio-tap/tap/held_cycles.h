// Copies of the IO cycles that wait for the rate check's verdict. A cycle is converted only once
// the cycles after it have shown at which rate it came, so that the audio of a rate change is
// converted at its true rate instead of being lost or pitched wrong. The wait is one step of the
// rate check (one cycle, or 5 ms of small ones); the copies are bounded in audio all the same.
// The storage of a released cycle serves the next one, so a steady device copies each cycle
// into memory it already has. ioQueue only.
#pragma once

#include "platform/core_audio_types.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace tovrin::audiotap {

class HeldCycles {
  public:
    struct Cycle {
        coreaudio::AudioBufferListPtr list;  // points into `bytes`
        std::vector<std::byte> bytes;
        std::uint64_t hostTime = 0;
        std::uint32_t frames = 0;
    };

    // Keeps a copy of the cycle's buffers.
    void hold(const coreaudio::AudioBufferList& input, std::uint64_t hostTime,
              std::uint32_t frames);
    // Hands each held cycle to `take`, oldest first, and forgets them.
    template <typename Take>
    void releaseAll(Take&& take) {
        while (!cycles_.empty()) {
            releaseOldest(take);
        }
    }
    // Hands over the oldest cycles while more than `maxFrames` frames are held, keeping at
    // least the newest two.
    template <typename Take>
    void releaseBeyond(std::uint64_t maxFrames, Take&& take) {
        while (cycles_.size() > 2 && frames_ > maxFrames) {
            releaseOldest(take);
        }
    }
    bool empty() const { return cycles_.empty(); }

  private:
    template <typename Take>
    void releaseOldest(Take& take) {
        Cycle cycle = std::move(cycles_.front());
        cycles_.pop_front();
        frames_ -= cycle.frames;
        take(*cycle.list, cycle.hostTime);
        spare_ = std::move(cycle);
    }

    std::deque<Cycle> cycles_;
    std::uint64_t frames_ = 0;
    // The last cycle released, whose list and bytes the next one reuses.
    Cycle spare_;
};

}  // namespace tovrin::audiotap
