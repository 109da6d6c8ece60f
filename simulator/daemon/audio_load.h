// The audio that the daemon's clocks deliver, weighed, so that no set of clients can start more
// than the one loop can mix in time. Each running IO proc and stream holds a share: the work of
// its mix in a second, weighed when it starts. A start past a budget (of all clients together,
// or of the one client) is refused with the budget named; what already runs keeps running.
// Runs on the event loop's thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace sim {

class AudioLoad {
  public:
    // The loop's time, in nanoseconds, that one consumer's mix takes in a second, as measured
    // on a 2-core machine: each frame costs its render and each sounding process's voice (its
    // own render and its addition into every channel), each sample its packing and sending, and
    // each buffer its timer, message and write. A world that makes more processes sound after
    // the start is not weighed again.
    static std::uint64_t workOf(double sampleRate, std::uint32_t framesPerBuffer,
                                std::uint32_t channels, std::size_t soundingProcesses);
    // The work of one more consumer of buffers already mixed (a second IO proc on a device):
    // only the packing and sending of each.
    static std::uint64_t copyWorkOf(double sampleRate, std::uint32_t framesPerBuffer,
                                    std::uint32_t channels);

    // What one running consumer holds; ending the share (by destruction, move-assignment or
    // release) gives its work back. The AudioLoad must outlive its shares.
    class Share {
      public:
        Share() = default;
        Share(Share&& other) noexcept;
        Share& operator=(Share&& other) noexcept;
        Share(const Share&) = delete;
        Share& operator=(const Share&) = delete;
        ~Share() { release(); }
        void release();
        bool held() const { return load_ != nullptr; }

      private:
        friend class AudioLoad;
        Share(AudioLoad* load, std::uint64_t key) : load_(load), key_(key) {}
        AudioLoad* load_ = nullptr;
        std::uint64_t key_ = 0;
    };

    // Why `client` may not start one more consumer of `work` nanoseconds a second, naming the
    // budget it would pass; empty when it may.
    std::string refusal(std::uint64_t client, std::uint64_t work) const;
    // Records a consumer that starts; check refusal() first.
    Share take(std::uint64_t client, std::uint64_t work);

    std::size_t running() const { return entries_.size(); }
    std::uint64_t totalWork() const { return total_; }

  private:
    void release(std::uint64_t key);

    struct Entry {
        std::uint64_t client = 0;
        std::uint64_t work = 0;
    };
    std::map<std::uint64_t, Entry> entries_;  // by share
    std::map<std::uint64_t, std::uint64_t> workOfClient_;
    std::uint64_t total_ = 0;
    std::uint64_t nextKey_ = 1;
};

}  // namespace sim
