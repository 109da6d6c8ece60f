#include "audio-tap/host/frame_stream.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

namespace tovrin {
namespace {

// Reads everything a pipe holds once its write end is closed.
std::string drain(int fd) {
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

// Runs `body` with descriptor `target` redirected into a pipe and returns what it wrote.
template <typename Body>
std::string captureDescriptor(int target, Body body) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    const int saved = ::dup(target);
    ::dup2(fds[1], target);
    ::close(fds[1]);
    body();
    ::dup2(saved, target);
    ::close(saved);
    std::string out = drain(fds[0]);
    ::close(fds[0]);
    return out;
}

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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::byte> payload(c.payloadBytes);
        for (std::size_t i = 0; i < payload.size(); ++i) {
            payload[i] = static_cast<std::byte>(i * 7 + 3);
        }
        const auto frame =
            bytesOf(captureDescriptor(1, [&] { writeFrame(c.timestampMs, payload); }));
        ASSERT_EQ(frame.size(), 16 + c.payloadBytes);
        EXPECT_EQ(std::vector<unsigned char>(frame.begin(), frame.begin() + 16), c.header);
        EXPECT_TRUE(std::equal(payload.begin(), payload.end(), frame.begin() + 16,
                               [](std::byte a, unsigned char b) { return a == std::byte{b}; }));
    }
}

TEST(Report, WritesTagColonSpaceMessageLineFeed) {
    struct Case {
        const char* tag;
        const char* message;
        std::string line;
    };
    const Case cases[] = {
        {"capture", "tap", "capture: tap\n"},
        {"bad-argument", "", "bad-argument: \n"},
        {"probe", "two\nlines", "probe: two\nlines\n"},
        {"tap-unavailable", "caf\xC3\xA9", "tap-unavailable: caf\xC3\xA9\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(captureDescriptor(2, [&] { report(c.tag, c.message); }), c.line) << c.tag;
    }
    EXPECT_EQ(captureDescriptor(2, [] { report("capture", "tap"); }).size(), 13U);
}

// A scripted write(): each call takes the next step; "0 or more" writes at most that many bytes.
struct ScriptedWrite {
    struct Step {
        ssize_t result;  // bytes accepted, or -1
        int error;       // errno when result is -1
    };
    static inline std::vector<Step> steps;
    static inline std::size_t next = 0;
    static inline std::string written;
    static inline int calls = 0;

    static void reset(std::vector<Step> script) {
        steps = std::move(script);
        next = 0;
        written.clear();
        calls = 0;
    }
    static ssize_t write(int, const void* data, std::size_t size) {
        ++calls;
        const Step step = next < steps.size() ? steps[next++] : Step{static_cast<ssize_t>(size), 0};
        if (step.result < 0) {
            errno = step.error;
            return -1;
        }
        const auto accepted = std::min(static_cast<std::size_t>(step.result), size);
        written.append(static_cast<const char*>(data), accepted);
        return static_cast<ssize_t>(accepted);
    }
};

TEST(WriteAll, ContinuesPartialWritesAndRetriesInterruptions) {
    struct Case {
        const char* name;
        std::vector<ScriptedWrite::Step> script;
        int expectedCalls;
    };
    const Case cases[] = {
        {"one write", {}, 1},
        {"partial writes", {{3, 0}, {0, 0}, {4, 0}}, 4},
        {"EINTR then the rest", {{-1, EINTR}, {5, 0}, {-1, EINTR}}, 4},
    };
    const std::string text = "0123456789ab";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedWrite::reset(c.script);
        detail::writeAllWith(&ScriptedWrite::write, 1, std::as_bytes(std::span(text)));
        EXPECT_EQ(ScriptedWrite::written, text);
        EXPECT_EQ(ScriptedWrite::calls, c.expectedCalls);
    }
}

TEST(WriteAll, EmptyBufferMakesNoCall) {
    ScriptedWrite::reset({});
    detail::writeAllWith(&ScriptedWrite::write, 1, {});
    EXPECT_EQ(ScriptedWrite::calls, 0);
}

using WriteAllDeathTest = ::testing::Test;

TEST(WriteAllDeathTest, OtherErrorsEndTheProcessWithStatusZeroAndNoReport) {
    for (int error : {EPIPE, EBADF, EIO}) {
        EXPECT_EXIT(
            {
                ScriptedWrite::reset({{2, 0}, {-1, error}});
                const std::string text = "0123456789";
                detail::writeAllWith(&ScriptedWrite::write, 1, std::as_bytes(std::span(text)));
                std::_Exit(42);  // not reached
            },
            ::testing::ExitedWithCode(0), "^$")
            << std::strerror(error);
    }
}

TEST(WriteAllDeathTest, ClosedReaderEndsTheProcessAtTheNextFrame) {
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

TEST(FailDeathTest, ReportsThenExitsWithTheCode) {
    EXPECT_EXIT(fail("bad-argument", "--mode=Tap", exitFailure), ::testing::ExitedWithCode(1),
                "^bad-argument: --mode=Tap\n$");
    EXPECT_EXIT(fail("probe", "ok", exitNormal), ::testing::ExitedWithCode(0), "^probe: ok\n$");
    EXPECT_EXIT(fail("permission-denied", "x", exitPermissionDenied), ::testing::ExitedWithCode(77),
                "^permission-denied: x\n$");
}

}  // namespace
}  // namespace tovrin
