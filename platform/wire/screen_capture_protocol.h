// The screen-capture part of the simulator's protocol, spoken by the platform layer's stream
// service and by the simulated capture service: operation and event names, and the codecs of
// the shareable content, a stream's settings, a stream error, and one delivered sample buffer.
// Both sides use this module only.
#pragma once

#include "platform/core_audio_types.h"

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wire::screen_capture {

// Requests ("sc.*") and the events the service pushes.
namespace op {
// {} → ShareableContent, or a StreamError. Waits for the user's answer while the
// screen-recording permission is still to be asked.
inline constexpr const char* shareableContent = "sc.shareableContent";
// StreamSettings → {"id"}. Builds nothing that runs; a display the world lacks is refused.
inline constexpr const char* createStream = "sc.createStream";
// {"stream", "type"} → {} or a StreamError.
inline constexpr const char* addOutput = "sc.addOutput";
// {"stream"} → {} once buffers flow, or a StreamError.
inline constexpr const char* start = "sc.start";
// {"stream"} → {"confirmed"}: false when the system keeps its confirmation back; or a
// StreamError for a stream that is not running.
inline constexpr const char* stop = "sc.stop";
// {"stream"} → {}: the object is gone; a running stream stops without a confirmation.
inline constexpr const char* destroyStream = "sc.destroyStream";
// {"stream", "dropped"} → {}: how many sample buffers the client's platform layer has dropped
// so far, for the inspection.
inline constexpr const char* reportDrops = "sc.reportDrops";
}  // namespace op
namespace event {
// A SampleBuffer header, the samples in the body.
inline constexpr const char* sample = "sc.sample";
// {"target", "error"}: the stream stopped by itself.
inline constexpr const char* stopped = "sc.stopped";
}  // namespace event

namespace member {
inline constexpr const char* id = "id";
inline constexpr const char* stream = "stream";
inline constexpr const char* type = "type";
inline constexpr const char* target = "target";
inline constexpr const char* confirmed = "confirmed";
inline constexpr const char* error = "error";
inline constexpr const char* dropped = "dropped";
}  // namespace member

struct Display {
    std::uint32_t id = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
};

struct Application {
    pid_t pid = 0;
    std::string bundleId;  // empty when the application has none
    std::string name;
};

struct ShareableContent {
    std::vector<Display> displays;
    std::vector<Application> applications;
};
nlohmann::json toJson(const ShareableContent& content);
// Throws nlohmann::json::exception for content of the wrong shape.
ShareableContent shareableContentFromJson(const nlohmann::json& value);

// Everything a stream is made from: its filter (one display minus some applications, given by
// process id), its configuration, and the event target its buffers and its stop go to.
struct StreamSettings {
    std::uint32_t display = 0;
    std::vector<pid_t> excludedPids;
    bool capturesAudio = false;
    bool excludesCurrentProcessAudio = false;
    std::int64_t sampleRate = 0;
    std::int64_t channelCount = 0;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    double minimumFrameIntervalSeconds = 0;  // NaN travels as null
    bool showsCursor = true;
    std::uint64_t target = 0;
};
nlohmann::json toJson(const StreamSettings& settings);
// Throws nlohmann::json::exception for settings of the wrong shape.
StreamSettings streamSettingsFromJson(const nlohmann::json& value);

// An error of the stream service. A failed reply carries it as its result, with the code as
// the reply's status.
struct StreamError {
    std::string domain;
    std::int64_t code = 0;
    std::string description;
};
nlohmann::json toJson(const StreamError& error);
// The error a failed reply describes. A reply from the daemon's own checks (unknown operation,
// bad arguments) carries no domain; it reads as `fallbackDomain` with the reply's status as
// its code and its "error" text as description.
StreamError streamErrorFromReply(std::int32_t status, const nlohmann::json& result,
                                 const std::string& fallbackDomain);

// One audio sample buffer as delivered: the stream description, the sample count, the
// presentation time, and the buffers, whose bytes follow one another in the event's body. A
// buffer without data has no bytes in the body.
struct BufferShape {
    std::uint32_t channels = 0;
    std::uint32_t byteSize = 0;
    bool hasData = true;
};
struct SampleBuffer {
    std::uint64_t target = 0;
    coreaudio::AudioStreamBasicDescription format{};
    std::int64_t numSamples = 0;
    std::int64_t ptsValue = 0;
    std::int32_t ptsTimescale = 0;
    std::vector<BufferShape> buffers;
};
nlohmann::json toJson(const SampleBuffer& buffer);
// None for a header of the wrong shape, or one whose buffers need more bytes than `bodySize`.
std::optional<SampleBuffer> sampleBufferFromJson(const nlohmann::json& header,
                                                 std::size_t bodySize);

struct Stopped {
    std::uint64_t target = 0;
    StreamError error;
};
nlohmann::json toJson(const Stopped& stopped);
// None for an event of the wrong shape.
std::optional<Stopped> stoppedFromJson(const nlohmann::json& header);

}  // namespace wire::screen_capture
