// The tags of the tools' report lines ("tag: message" on standard error), the one table of them
// in C++. The host reads these words; the host library's copies are held against this table by
// a test that prints it (tests/unit/host/shared_words_dump.cpp).
#pragma once

#include <array>
#include <string_view>

namespace tovrin::tag {

// The capture started, naming its back-end (progress).
inline constexpr std::string_view capture = "capture";
// The tap's format changed and the converter followed (progress).
inline constexpr std::string_view formatChanged = "format-changed";
// A listener could not be added; the capture goes on without it (progress).
inline constexpr std::string_view listenerFailed = "listener-failed";
// The list of excluded processes could not be updated (progress).
inline constexpr std::string_view excludeUpdateFailed = "exclude-update-failed";
// A stop's teardown took too long; the process ends anyway (progress).
inline constexpr std::string_view teardownTimeout = "teardown-timeout";
// The command line was refused.
inline constexpr std::string_view badArgument = "bad-argument";
// The answer of --probe.
inline constexpr std::string_view probe = "probe";
// The microphone watch started, or cannot run here.
inline constexpr std::string_view watch = "watch";
// The user refused, or never answered, the permission.
inline constexpr std::string_view permissionDenied = "permission-denied";
// A process tap could not be made.
inline constexpr std::string_view tapUnavailable = "tap-unavailable";
// The capture could not start.
inline constexpr std::string_view startFailed = "start-failed";
// A stream capture found no display.
inline constexpr std::string_view noDisplay = "no-display";
// The system stopped the stream.
inline constexpr std::string_view streamStopped = "stream-stopped";
// The audio came in a format the tool cannot convert.
inline constexpr std::string_view unexpectedFormat = "unexpected-format";
// The audio set-up changed under the capture: start again.
inline constexpr std::string_view deviceChanged = "device-changed";
// The audio server restarted: start again.
inline constexpr std::string_view audioServerRestarted = "audio-server-restarted";
// No audio arrived for too long: start again.
inline constexpr std::string_view stalled = "stalled";
// The tap delivered only zeros while the Mac played sound: start again.
inline constexpr std::string_view tapSilent = "tap-silent";
// The product's own audio reached the capture: start again.
inline constexpr std::string_view productNotExcluded = "product-not-excluded";

// Every tag above, for the check of the host library's copies.
inline constexpr std::array all = {capture,
                                   formatChanged,
                                   listenerFailed,
                                   excludeUpdateFailed,
                                   teardownTimeout,
                                   badArgument,
                                   probe,
                                   watch,
                                   permissionDenied,
                                   tapUnavailable,
                                   startFailed,
                                   noDisplay,
                                   streamStopped,
                                   unexpectedFormat,
                                   deviceChanged,
                                   audioServerRestarted,
                                   stalled,
                                   tapSilent,
                                   productNotExcluded};

}  // namespace tovrin::tag
