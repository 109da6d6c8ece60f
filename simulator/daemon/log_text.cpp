/*
 * Escapes text byte by byte in one pass, so a multi-byte UTF-8 character becomes several \xNN
 * groups.
 */
#include "log_text.h"

namespace sim {

std::string loggable(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, byte 0xE9 would be negative and index before hex.
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\\') {
            out += "\\\\";
        } else if (byte >= 0x20 && byte < 0x7F) {
            out.push_back(c);
        } else {
            out += "\\x";
            // High nibble first: 0x1B gives 1, then b.
            out.push_back(hex[byte >> 4]);
            out.push_back(hex[byte & 0xF]);
        }
    }
    return out;
}

}  // namespace sim
