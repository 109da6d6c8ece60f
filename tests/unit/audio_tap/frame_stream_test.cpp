/*
 * Checks the bytes that writeFrame() puts on standard output, by capturing descriptor 1 around
 * each call. A frame is a 16-byte header followed by the payload unchanged; a payload above the
 * limit yields no bytes at all. The case of a closed reader runs in a child process, because there
 * writeFrame() itself ends the process.
 */
#include "audio-tap/contract/frame_stream.h"

#include "support/descriptor_capture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

namespace tovrin::audiotap {
namespace {

using tovrin_test::captureDescriptor;

std::vector<unsigned char> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

TEST(WriteFrame, LaysOutHeaderAndPayload) {
    struct Case {
        const char* name;
        std::size_t payloadBytes;
        double timestampMs;
        std::vector<unsigned char> header;
    };
    // After four fixed bytes come the payload's length in four bytes and the time as an eight-byte
    // double, both lowest byte first. So 320 is 0x140, written 40 01 00 00, and 2.5 is
    // 0x4004000000000000, whose last two bytes are 04 40.
    const Case cases[] = {
        {"320-byte payload at 2.5 ms",
         320,
         2.5,
         {0x4B, 0x52, 0x4D, 0x31, 0x40, 0x01, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0x04, 0x40}},
        {"empty payload",
         0,
         0.0,
         {0x4B, 0x52, 0x4D, 0x31, 0x00, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"negative time keeps its sign bit",
         2,
         -1.0,
         {0x4B, 0x52, 0x4D, 0x31, 0x02, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0xF0, 0xBF}},
        {"the largest payload the host accepts",
         maxPayloadBytes,
         0.0,
         {0x4B, 0x52, 0x4D, 0x31, 0x00, 0x00, 0x10, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::byte> payload(c.payloadBytes);
        for (std::size_t i = 0; i < payload.size(); ++i) {
            // Neighbouring bytes differ (3, 10, 17, and 262 wraps to 6), so a lost or shifted byte
            // shows in the comparison.
            payload[i] = static_cast<std::byte>(i * 7 + 3);
        }
        const auto frame =
            bytesOf(captureDescriptor(1, [&] { writeFrame(c.timestampMs, payload); }));
        // Stops a short frame here, before the iterators below step 16 bytes into it.
        ASSERT_EQ(frame.size(), 16 + c.payloadBytes);
        EXPECT_EQ(std::vector<unsigned char>(frame.begin(), frame.begin() + 16), c.header);
        EXPECT_TRUE(std::equal(payload.begin(), payload.end(), frame.begin() + 16,
                               [](std::byte a, unsigned char b) { return a == std::byte{b}; }));
    }
}

// A frame the host would refuse as corrupt is never written: the host would stop the tool.
TEST(WriteFrame, WritesNothingForAPayloadAboveTheLargest) {
    // The first size is over the limit by a single 16-bit sample.
    for (const std::size_t bytes : {maxPayloadBytes + 2, 4 * maxPayloadBytes}) {
        const std::vector<std::byte> payload(bytes);
        EXPECT_EQ(captureDescriptor(1, [&] { writeFrame(1.0, payload); }).size(), 0U) << bytes;
    }
}

using WriteFrameDeathTest = ::testing::Test;

// With SIGPIPE ignored, the write to the closed pipe fails instead of killing the process, so exit
// code 0 must come from writeFrame(). Code 42 would mean that it returned, and 43 that the pipe
// could not be made.
TEST(WriteFrameDeathTest, ClosedReaderEndsTheProcessAtTheNextFrame) {
    EXPECT_EXIT(
        {
            std::signal(SIGPIPE, SIG_IGN);
            int fds[2];
            if (::pipe(fds) != 0) {
                std::_Exit(43);
            }
            ::close(fds[0]);
            ::dup2(fds[1], 1);
            writeFrame(1.0, {});
            std::_Exit(42);
        },
        ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
}  // namespace tovrin::audiotap
