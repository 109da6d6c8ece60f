// The plain data of ScreenCaptureKit that the capture tool and the simulated system share: the
// stream's error domain and codes, and the kinds of output a stream delivers. Nothing here
// depends on Dispatch or on the object types, so the simulator includes it too.
#pragma once

#include <cstdint>

namespace screencapture {

// The domain of the stream's own errors.
inline constexpr const char* SCStreamErrorDomain = "com.apple.ScreenCaptureKit.SCStreamErrorDomain";

// Codes of that domain. The user's refusal to let the application record the screen is the one
// the tool tells apart; the others are what the system answers to a stream that cannot start,
// to a start or stop in the wrong state, and to a stream whose display went away.
inline constexpr std::int64_t SCStreamErrorUserDeclined = -3801;
inline constexpr std::int64_t SCStreamErrorFailedToStart = -3802;
inline constexpr std::int64_t SCStreamErrorAttemptToStartStreamState = -3807;
inline constexpr std::int64_t SCStreamErrorAttemptToStopStreamState = -3808;
inline constexpr std::int64_t SCStreamErrorNoCaptureSource = -3815;

enum class SCStreamOutputType : std::int64_t {
    SCStreamOutputTypeScreen = 0,
    SCStreamOutputTypeAudio = 1,
};

}  // namespace screencapture
