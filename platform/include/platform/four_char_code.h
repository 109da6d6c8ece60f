// Four-character codes: the 32-bit values that Apple's frameworks spell as four letters
// ('tfmt', '!obj'), used for property selectors, scopes, format ids and statuses alike.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The code of four characters, the first in the most significant byte.
constexpr std::uint32_t fourCharCode(const char (&code)[5]) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(code[3]));
}

// The code as its four characters when all four are printable ASCII ('tfmt' -> "tfmt"), and
// in decimal otherwise, so that any value can go into a message or a JSON document as valid
// text.
inline std::string fourCharCodeText(std::uint32_t value) {
    std::string text(4, ' ');
    for (std::size_t i = 0; i < 4; ++i) {
        const auto byte = static_cast<unsigned char>((value >> (24 - 8 * i)) & 0xFF);
        if (byte < 0x20 || byte > 0x7E) {
            return std::to_string(value);
        }
        text[i] = static_cast<char>(byte);
    }
    return text;
}

}  // namespace platform
