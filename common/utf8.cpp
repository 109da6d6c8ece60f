/*
 * Copies text while replacing malformed UTF-8: utf8SequenceLength judges the bytes at an index,
 * appendUtf8Sequence copies the sequence or writes the replacement, and validUtf8 advances by the
 * count it returns. That count is at least 1, so the loop always ends.
 */
#include "utf8.h"

namespace tovrin {
namespace {

// Length of the valid UTF-8 sequence at text[i], or 0 when the bytes there are not one.
std::size_t utf8SequenceLength(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // Only the second byte's range depends on the lead: after E0, values below A0 would be
        // overlong; after ED, values above 9F would be surrogates.
        if (lead == 0xE0) {
            low = 0xA0;
        } else if (lead == 0xED) {
            high = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;
        }
    } else {
        return 0;
    }
    // Must precede the reads below. E2 82 at the end of the text gives 0, and each byte is then
    // replaced separately.
    if (i + length > text.size()) {
        return 0;
    }
    if (byte(i + 1) < low || byte(i + 1) > high) {
        return 0;
    }
    for (std::size_t k = 2; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            return 0;
        }
    }
    return length;
}

}  // namespace

std::size_t appendUtf8Sequence(std::string& out, std::string_view text, std::size_t i) {
    const std::size_t length = utf8SequenceLength(text, i);
    if (length == 0) {
        out.append(utf8ReplacementCharacter);
        return 1;
    }
    out.append(text.substr(i, length));
    return length;
}

std::string validUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            out.push_back(text[i++]);
        } else {
            i += appendUtf8Sequence(out, text, i);
        }
    }
    return out;
}

}  // namespace tovrin
