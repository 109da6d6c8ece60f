/*
 * Reads the arguments in one pass that ends at the first one it cannot accept, and leaves
 * reporting it to the caller.
 */
#include "command_line.h"

#include "common/utf8.h"

namespace tovrin::audiotap {

std::optional<Mode> modeFromText(std::string_view text) {
    if (text == "auto") {
        return Mode::automatic;
    }
    if (text == "tap") {
        return Mode::tap;
    }
    if (text == "sck") {
        return Mode::sck;
    }
    return std::nullopt;
}

std::string_view textOf(Mode mode) {
    switch (mode) {
        case Mode::automatic:
            return "auto";
        case Mode::tap:
            return "tap";
        case Mode::sck:
            return "sck";
    }
    // Reached only when `mode` holds a value that is none of the enumerators.
    return "auto";
}

CommandLine parseCommandLine(std::span<const char* const> arguments) {
    CommandLine parsed;
    for (const char* argument : arguments) {
        const std::string_view text = argument;
        if (text == "--probe") {
            parsed.isProbe = true;
            continue;
        }
        if (text.starts_with(modePrefix)) {
            // An empty or unknown name, as in "--mode=" or "--mode=TAP", falls through to the
            // refusal below.
            if (auto mode = modeFromText(text.substr(modePrefix.size()))) {
                parsed.mode = *mode;
                continue;
            }
        }
        // Shown in a report line, which stays valid UTF-8 whatever the bytes.
        parsed.badArgument = validUtf8(text);
        // Options read earlier stay set in the result, so callers must check badArgument first.
        return parsed;
    }
    return parsed;
}

}  // namespace tovrin::audiotap
