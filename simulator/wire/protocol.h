// Names and statuses of the simulator's protocol that both sides must agree on.
#pragma once

#include <cstdint>

namespace sim::wire {

inline constexpr int protocolVersion = 1;

constexpr std::int32_t fourCharCode(const char (&code)[5]) {
    return static_cast<std::int32_t>(
        (static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
        (static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
        (static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
        static_cast<std::uint32_t>(static_cast<unsigned char>(code[3])));
}

// Statuses of replies. 0 is success; platform operations answer with the platform's own status
// values, and the daemon's protocol errors use codes of their own that no platform call returns.
inline constexpr std::int32_t statusOk = 0;
inline constexpr std::int32_t statusUnknownOperation = fourCharCode("?op?");
inline constexpr std::int32_t statusBadArguments = fourCharCode("?arg");
inline constexpr std::int32_t statusRejected = fourCharCode("!wld");

}  // namespace sim::wire
