/*
 * Checks how the tool's arguments become a mode and a probe flag, or one refused argument. Tables
 * of argument lists go through parse() to parseCommandLine(), and each case compares the fields of
 * the result. A last test takes the mode names by themselves, from mode to text and back.
 */
#include "audio-tap/entry/command_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace tovrin::audiotap {
namespace {

// The lists hold the arguments alone, without the program's name in front. The span only views the
// vector, which lives until the call has returned.
CommandLine parse(std::vector<const char*> arguments) {
    return parseCommandLine(std::span<const char* const>(arguments.data(), arguments.size()));
}

TEST(CommandLine, AcceptedArguments) {
    struct Case {
        std::vector<const char*> arguments;
        Mode mode;
        bool isProbe;
    };
    const Case cases[] = {
        {{}, Mode::automatic, false},
        {{"--mode=auto"}, Mode::automatic, false},
        {{"--mode=tap"}, Mode::tap, false},
        {{"--mode=sck"}, Mode::sck, false},
        {{"--mode=sck", "--mode=tap"}, Mode::tap, false},  // a later mode wins
        {{"--mode=tap", "--probe"}, Mode::tap, true},
        {{"--probe", "--probe", "--mode=sck"}, Mode::sck, true},
    };
    for (const auto& c : cases) {
        const CommandLine parsed = parse(c.arguments);
        EXPECT_FALSE(parsed.badArgument.has_value());
        EXPECT_EQ(parsed.mode, c.mode);
        EXPECT_EQ(parsed.isProbe, c.isProbe);
    }
}

TEST(CommandLine, FirstBadArgumentIsReportedWhole) {
    struct Case {
        std::vector<const char*> arguments;
        const char* bad;
    };
    // Names match exactly, with regard to case and spaces, and a refused argument is reported with
    // its "--mode=" prefix, not just the value.
    const Case cases[] = {
        {{"--mode="}, "--mode="},
        {{"--mode=TAP"}, "--mode=TAP"},
        {{"--mode=Tap"}, "--mode=Tap"},
        {{"--mode= tap"}, "--mode= tap"},
        {{"--mode=tap "}, "--mode=tap "},
        {{"--probe=1"}, "--probe=1"},
        {{"-p"}, "-p"},
        {{""}, ""},
        {{"--mode"}, "--mode"},
        {{"--probe", "--verbose"}, "--verbose"},   // after --probe, still refused
        {{"--mode=tap", "x", "--mode=bad"}, "x"},  // the first one is the one reported
        // Shown in a report line, which stays valid UTF-8: each bad byte becomes U+FFFD, valid
        // sequences stay.
        {{"--mode=\xff"}, "--mode=\xEF\xBF\xBD"},
        {{"caf\xC3\xA9\xC3"}, "caf\xC3\xA9\xEF\xBF\xBD"},
        {{"\xED\xA0\x80"}, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
    };
    for (const auto& c : cases) {
        const CommandLine parsed = parse(c.arguments);
        // Must stop the test on failure, since the next line reads the optional.
        ASSERT_TRUE(parsed.badArgument.has_value()) << c.bad;
        EXPECT_EQ(*parsed.badArgument, c.bad);
    }
}

TEST(Mode, TextRoundTripIsExact) {
    for (Mode mode : {Mode::automatic, Mode::tap, Mode::sck}) {
        EXPECT_EQ(modeFromText(textOf(mode)), mode);
    }
    // Near misses: other case, a trailing newline or space, and "automatic", which is the
    // enumerator's name but not an accepted text.
    for (const char* text : {"", "Auto", "AUTO", "tap\n", "sck ", "automatic"}) {
        EXPECT_FALSE(modeFromText(text).has_value()) << text;
    }
}

}  // namespace
}  // namespace tovrin::audiotap
