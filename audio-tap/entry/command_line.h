// The capture tool's command line: [--probe] [--mode=auto|tap|sck], in any order, each any
// number of times.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tovrin::audiotap {

enum class Mode {
    automatic,  // "auto": the process tap when it can be prepared, else the stream
    tap,        // "tap": the process tap only
    sck,        // "sck": the screen-capture stream only
};

// Exactly "auto", "tap" or "sck" (case-sensitive, no spaces); nothing for any other text.
std::optional<Mode> modeFromText(std::string_view text);
std::string_view textOf(Mode mode);

inline constexpr std::string_view modePrefix = "--mode=";

struct CommandLine {
    Mode mode = Mode::automatic;
    bool isProbe = false;
    // The first argument that is neither "--probe" nor "--mode=" with a mode name; the
    // arguments after it are not looked at.
    std::optional<std::string> badArgument;
};

// Reads the arguments that follow the program path. A later mode replaces an earlier one.
CommandLine parseCommandLine(std::span<const char* const> arguments);

}  // namespace tovrin::audiotap
