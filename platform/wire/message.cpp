#include "message.h"

#include <algorithm>
#include <cstring>

namespace wire {
namespace {

void appendLittleEndian32(std::string& out, std::uint32_t value) {
    char bytes[4] = {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF),
                     static_cast<char>((value >> 16) & 0xFF),
                     static_cast<char>((value >> 24) & 0xFF)};
    out.append(bytes, 4);
}

std::uint32_t readLittleEndian32(const char* data) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
           (static_cast<std::uint32_t>(bytes[2]) << 16) |
           (static_cast<std::uint32_t>(bytes[3]) << 24);
}

}  // namespace

std::size_t jsonDepth(std::string_view text, std::size_t stopAbove) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;  // the escaped character, a quote or a backslash included
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
            if (deepest > stopAbove) {
                return deepest;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

bool parseJson(std::string_view text, nlohmann::json& out, std::string& error) {
    if (jsonDepth(text) > limits::maxJsonDepth) {
        error = "nested deeper than " + std::to_string(limits::maxJsonDepth) + " levels";
        return false;
    }
    try {
        out = nlohmann::json::parse(text);
        return true;
    } catch (const nlohmann::json::exception& parseError) {
        // what() reads "[json.exception.parse_error.101] parse error at line 1, column 2: ...",
        // or "[json.exception.out_of_range.406] number overflow parsing '1e999'".
        std::string_view why = parseError.what();
        if (const auto tag = why.find("] "); tag != std::string_view::npos) {
            why.remove_prefix(tag + 2);
        }
        constexpr std::string_view parseErrorWords = "parse error ";
        if (why.starts_with(parseErrorWords)) {
            why.remove_prefix(parseErrorWords.size());
            error = "not valid JSON " + std::string(why);
        } else {
            error = "not valid JSON: " + std::string(why);
        }
        return false;
    }
}

void encode(const Message& message, std::string& out) {
    // A text that is not valid UTF-8 cannot reach a header through the parser, but one built
    // from raw bytes could; it travels with replacement characters rather than failing.
    const std::string header =
        message.header.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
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

Decoder::Result Decoder::refuse(std::string why) {
    broken_ = true;
    error_ = std::move(why);
    return Result::malformed;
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
    if (rest > maxMessageBytes) {
        return refuse("a message of " + std::to_string(rest) + " bytes, over the limit of " +
                      std::to_string(maxMessageBytes));
    }
    if (rest < 4 || headerBytes > rest - 4 || headerBytes == 0) {
        return refuse("a message whose header length does not fit its length");
    }
    if (available < 4 + static_cast<std::size_t>(rest)) {
        // Room for the whole message at once, instead of doubling past it as chunks come.
        buffer_.reserve(consumed_ + 4 + static_cast<std::size_t>(rest));
        return Result::needMore;
    }
    const char* headerStart = start + prefixBytes;
    nlohmann::json header;
    std::string error;
    if (!parseJson(std::string_view(headerStart, headerBytes), header, error)) {
        return refuse("a header " + error);
    }
    if (!header.is_object()) {
        return refuse("a header that is not a JSON object");
    }
    out.header = std::move(header);
    out.body.assign(headerStart + headerBytes, rest - 4 - headerBytes);
    consumed_ += 4 + static_cast<std::size_t>(rest);
    // Compact once the consumed prefix dominates, so a long-lived connection's buffer stays
    // small without moving bytes on every message.
    if (consumed_ == buffer_.size()) {
        // A large message's room is given back: an idle connection keeps no megabytes.
        constexpr std::size_t keptCapacity = 64 * 1024;
        if (buffer_.capacity() > keptCapacity) {
            std::string().swap(buffer_);
        } else {
            buffer_.clear();
        }
        consumed_ = 0;
    } else if (consumed_ > 64 * 1024 && consumed_ * 2 > buffer_.size()) {
        buffer_.erase(0, consumed_);
        consumed_ = 0;
    }
    return Result::message;
}

}  // namespace wire
