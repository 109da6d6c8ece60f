#include "audio-tap/contract/frame_stream.h"

#include "common/write_all.h"

#include <bit>
#include <cstring>
#include <limits>
#include <memory>

namespace tovrin::audiotap {

void writeFrame(double timestampMs, std::span<const std::byte> payload) {
    // The host refuses a larger frame as a corrupt stream and stops the tool, so such a payload
    // is dropped; no back-end delivers one. (The bound also keeps the length field exact.)
    static_assert(maxPayloadBytes <= std::numeric_limits<std::uint32_t>::max());
    if (payload.size() > maxPayloadBytes) {
        return;
    }
    const std::size_t total = static_cast<std::size_t>(headerBytes) + payload.size();
    // One allocation of exactly the frame's size, left uninitialised: every byte is written.
    auto frame = std::make_unique_for_overwrite<std::byte[]>(total);
    std::byte* out = frame.get();
    for (std::uint8_t magic : frameMagic) {
        *out++ = static_cast<std::byte>(magic);
    }
    const auto length = static_cast<std::uint32_t>(payload.size());
    for (int shift = 0; shift < 32; shift += 8) {
        *out++ = static_cast<std::byte>((length >> shift) & 0xFFU);
    }
    const auto stampBits = std::bit_cast<std::uint64_t>(timestampMs);
    for (int shift = 0; shift < 64; shift += 8) {
        *out++ = static_cast<std::byte>((stampBits >> shift) & 0xFFU);
    }
    if (!payload.empty()) {
        std::memcpy(out, payload.data(), payload.size());
    }
    writeAllOrExit(1, std::span<const std::byte>(frame.get(), total));
}

}  // namespace tovrin::audiotap
