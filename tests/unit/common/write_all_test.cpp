#include "common/write_all.h"

#include "support/descriptor_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace tovrin {
namespace {

// A scripted write(): each call takes the next step; "0 or more" writes at most that many bytes.
struct ScriptedWrite {
    struct Step {
        ssize_t result;  // bytes accepted, or -1
        int error;       // errno when result is -1
    };
    // Static because write() is passed as a plain function pointer and has no object to keep them
    // in. reset() has to run before each use, or the steps and counts of the previous case remain.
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
        // Once the script has run out, a call accepts all it is offered, so an empty script means
        // a write that succeeds at once.
        const Step step = next < steps.size() ? steps[next++] : Step{static_cast<ssize_t>(size), 0};
        if (step.result < 0) {
            errno = step.error;
            return -1;
        }
        // Capped at the offered size, so a step larger than the rest of the text cannot read past
        // its end.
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
    // The text has 12 bytes. Accepting 3, 0 and 4 leaves 5 for a fourth call; in the last row 5
    // bytes go out between two interruptions, and the fourth call takes the other 7.
    const Case cases[] = {
        {"one write", {}, 1},
        {"partial writes", {{3, 0}, {0, 0}, {4, 0}}, 4},
        {"EINTR then the rest", {{-1, EINTR}, {5, 0}, {-1, EINTR}}, 4},
    };
    const std::string text = "0123456789ab";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedWrite::reset(c.script);
        detail::writeAllOrExitWith(&ScriptedWrite::write, 1, std::as_bytes(std::span(text)));
        EXPECT_EQ(ScriptedWrite::written, text);
        EXPECT_EQ(ScriptedWrite::calls, c.expectedCalls);
    }
}

TEST(WriteAll, EmptyBufferMakesNoCall) {
    ScriptedWrite::reset({});
    detail::writeAllOrExitWith(&ScriptedWrite::write, 1, {});
    EXPECT_EQ(ScriptedWrite::calls, 0);
}

// The pieces joined in order, nothing between them, one line feed after the last: the same bytes
// whatever the split, and a line longer than a pipe holds arrives whole.
TEST(WriteLine, JoinsThePiecesAndEndsWithOneLineFeed) {
    const std::string longPiece(100'000, 'x');
    struct Case {
        const char* name;
        std::string line;
        std::string expected;
    };
    const Case cases[] = {
        {"no piece", tovrin_test::captureDescriptor(1, [] { writeLineOrExit(1, {}); }), "\n"},
        {"one piece",
         tovrin_test::captureDescriptor(1, [] { writeLineOrExit(1, {"{\"apps\":[]}"}); }),
         "{\"apps\":[]}\n"},
        {"three pieces, one empty",
         tovrin_test::captureDescriptor(2,
                                        [] {
                                            writeLineOrExit(2, {"bad-argument", ": ", ""});
                                        }),
         "bad-argument: \n"},
        {"a piece with a line feed and a NUL inside",
         tovrin_test::captureDescriptor(
             1,
             [] {
                 // The explicit length keeps the NUL and the b, which a view made from the bare
                 // literal would lose: 9 + 3 + 1 bytes make the expected 13.
                 writeLineOrExit(1, {"two\nlines", std::string_view("a\0b", 3)});
             }),
         std::string("two\nlinesa\0b\n", 13)},
        {"a piece longer than a pipe holds",
         tovrin_test::captureDescriptor(1,
                                        [&] {
                                            writeLineOrExit(1, {"capture", ": ", longPiece});
                                        }),
         "capture: " + longPiece + "\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.line, c.expected) << c.name;
    }
}

using WriteAllDeathTest = ::testing::Test;

TEST(WriteAllDeathTest, OtherErrorsEndTheProcessWithStatusZeroAndNoReport) {
    // The error comes on the second call, with 2 of 10 bytes already out. If the function
    // returned, the child would exit with 42 and the status check would fail.
    for (int error : {EPIPE, EBADF, EIO}) {
        EXPECT_EXIT(
            {
                ScriptedWrite::reset({{2, 0}, {-1, error}});
                const std::string text = "0123456789";
                detail::writeAllOrExitWith(&ScriptedWrite::write, 1,
                                           std::as_bytes(std::span(text)));
                std::_Exit(42);  // not reached
            },
            ::testing::ExitedWithCode(0), "^$")
            << std::strerror(error);
    }
}

}  // namespace
}  // namespace tovrin
