// The simulator's wire format, spoken on its Unix socket by the daemon, the platform layer of the
// tools, the control tool and the Node client.
//
// One message is: a 32-bit little-endian length of everything that follows, a 32-bit
// little-endian length of the header, the header as UTF-8 JSON (an object), and then an optional
// binary body (audio samples). Requests carry {"id", "op", "args"}; replies {"id", "status",
// "result"}; events pushed by the daemon {"event", ...}.
#pragma once

#include "wire/limits.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace wire {

using limits::maxMessageBytes;
inline constexpr std::size_t prefixBytes = 8;
// Bytes each end takes from its socket in one read: a cycle of audio or a large reply in a few
// reads, on the stack of the reader.
inline constexpr std::size_t readChunkBytes = 64 * 1024;

struct Message {
    nlohmann::json header;
    std::string body;  // raw bytes; empty for most messages
};

// How deeply arrays and objects nest in `text`, counted without parsing it, so that a text too
// deep for the parser's recursion is refused before the parser sees it. Brackets inside strings
// do not count. Counting stops once the depth passes `stopAbove`.
std::size_t jsonDepth(std::string_view text, std::size_t stopAbove = limits::maxJsonDepth);

// Parses JSON text nested at most limits::maxJsonDepth levels. On failure returns false with
// `error` saying why: "nested deeper than 64 levels" or "not valid JSON at line 1, column 2: ...".
bool parseJson(std::string_view text, nlohmann::json& out, std::string& error);

// Appends the encoded message to `out`.
void encode(const Message& message, std::string& out);
std::string encode(const Message& message);

// Splits a byte stream into messages. Not thread-safe; one decoder per connection and direction.
class Decoder {
  public:
    enum class Result { message, needMore, malformed };

    void feed(const char* data, std::size_t size) { buffer_.append(data, size); }
    void feed(std::string_view bytes) { buffer_.append(bytes); }
    // Takes the next complete message out of the buffer. Once it has said malformed it keeps
    // saying so: the connection cannot be resynchronised and must be closed.
    Result next(Message& out);
    // Why the stream is malformed, for the daemon's log; empty before then.
    const std::string& error() const { return error_; }
    // Bytes received that no complete message has taken yet.
    std::size_t buffered() const { return buffer_.size() - consumed_; }

  private:
    Result refuse(std::string why);

    std::string buffer_;
    std::string error_;
    std::size_t consumed_ = 0;
    bool broken_ = false;
};

}  // namespace wire
