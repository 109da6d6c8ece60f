/*
 * Turns messages into length-prefixed bytes and back. encode appends one whole message to a
 * string; Decoder::next works on the bytes that feed has gathered, moves consumed_ past each
 * message it hands out, and asks for more until a message is complete. A prefix or header it
 * cannot accept sets broken_, which ends decoding for good.
 */
#include "message.h"

#include <cstring>

namespace sim::wire {
namespace {

void appendLittleEndian32(std::string& out, std::uint32_t value) {
    char bytes[4] = {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF),
                     static_cast<char>((value >> 16) & 0xFF),
                     static_cast<char>((value >> 24) & 0xFF)};
    out.append(bytes, 4);
}

std::uint32_t readLittleEndian32(const char* data) {
    // Read as unsigned bytes, so that a value from 0x80 up is not sign-extended before the shifts.
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
           (static_cast<std::uint32_t>(bytes[2]) << 16) |
           (static_cast<std::uint32_t>(bytes[3]) << 24);
}

}  // namespace

void encode(const Message& message, std::string& out) {
    const std::string header = message.header.dump();
    // Counts the second length field but not itself: a 7-byte header and an 8-byte body give 4 + 7
    // + 8 = 19, in 23 bytes altogether.
    const std::size_t rest = 4 + header.size() + message.body.size();
    appendLittleEndian32(out, static_cast<std::uint32_t>(rest));
    appendLittleEndian32(out, static_cast<std::uint32_t>(header.size()));
    out += header;
    out += message.body;
}

std::string encode(const Message& message) {
    std::string out;
    encode(message, out);
    return out;
}

Decoder::Result Decoder::next(Message& out) {
    if (broken_) {
        return Result::malformed;
    }
    const std::size_t available = buffer_.size() - consumed_;
    if (available < prefixBytes) {
        return Result::needMore;
    }
    const char* start = buffer_.data() + consumed_;
    const std::uint32_t rest = readLittleEndian32(start);
    const std::uint32_t headerBytes = readLittleEndian32(start + 4);
    // Tested on the prefix alone, so a bad length fails at once instead of waiting for bytes that
    // may not come. The `rest < 4` test has to stand before `rest - 4`, which would otherwise wrap
    // round as unsigned.
    if (rest > maxMessageBytes || rest < 4 || headerBytes > rest - 4 || headerBytes == 0) {
        broken_ = true;
        return Result::malformed;
    }
    if (available < 4 + static_cast<std::size_t>(rest)) {
        return Result::needMore;
    }
    const char* headerStart = start + prefixBytes;
    nlohmann::json header = nlohmann::json::parse(headerStart, headerStart + headerBytes, nullptr,
                                                  /*allow_exceptions=*/false);
    if (header.is_discarded() || !header.is_object()) {
        broken_ = true;
        return Result::malformed;
    }
    out.header = std::move(header);
    out.body.assign(headerStart + headerBytes, rest - 4 - headerBytes);
    consumed_ += 4 + static_cast<std::size_t>(rest);
    // Compact once the consumed prefix dominates, so a long-lived connection's buffer stays
    // small without moving bytes on every message.
    if (consumed_ == buffer_.size()) {
        buffer_.clear();
        consumed_ = 0;
    } else if (consumed_ > 64 * 1024 && consumed_ * 2 > buffer_.size()) {
        // With 70 KiB consumed of 100 KiB, the erase moves the remaining 30 KiB; it moves fewer
        // bytes than it drops.
        buffer_.erase(0, consumed_);
        consumed_ = 0;
    }
    return Result::message;
}

}  // namespace sim::wire
