// The simulator's wire format, spoken on its Unix socket by the daemon, the platform layer of the
// tools, the control tool and the Node client.
//
// One message is: a 32-bit little-endian length of everything that follows, a 32-bit
// little-endian length of the header, the header as UTF-8 JSON (an object), and then an optional
// binary body (audio samples). Requests carry {"id", "op", "args"}; replies {"id", "status",
// "result"}; events pushed by the daemon {"event", ...}.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sim::wire {

// Large enough for a second of 8-channel float audio, small enough that a corrupt length cannot
// make a peer allocate without bound.
inline constexpr std::uint32_t maxMessageBytes = 4u << 20;
inline constexpr std::size_t prefixBytes = 8;

struct Message {
    nlohmann::json header;
    std::string body;  // raw bytes; empty for most messages
};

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

  private:
    std::string buffer_;
    std::size_t consumed_ = 0;
    bool broken_ = false;
};

}  // namespace sim::wire
