/*
 * Converts the screen-capture structs to JSON and back, each writer paired with a reader that
 * looks up the same keys. Replies and requests are read by functions that throw on a wrong shape,
 * while the two pushed events are read into an optional that is empty instead. Only the stream
 * settings go through the range-checked readers of json_fields.h. An error reply has a tolerant
 * reader of its own, which falls back to the reply's status. Audio bytes never enter the JSON: a
 * sample header describes their layout, and the body travels beside it.
 */
#include "wire/screen_capture_protocol.h"

#include "wire/json_fields.h"
#include "wire/limits.h"

#include <cmath>
#include <limits>

namespace wire::screen_capture {

namespace {

// Written by both event encoders but not looked at by their decoders, so a caller has to choose
// the decoder from this member first.
constexpr const char* eventMember = "event";

nlohmann::json toJson(const coreaudio::AudioStreamBasicDescription& format) {
    return {{"sampleRate", format.mSampleRate},
            {"formatID", format.mFormatID},
            {"formatFlags", format.mFormatFlags},
            {"bytesPerPacket", format.mBytesPerPacket},
            {"framesPerPacket", format.mFramesPerPacket},
            {"bytesPerFrame", format.mBytesPerFrame},
            {"channelsPerFrame", format.mChannelsPerFrame},
            {"bitsPerChannel", format.mBitsPerChannel}};
}

// Starts from a zeroed struct, and at() throws for a missing key, so a format is never returned
// half filled.
coreaudio::AudioStreamBasicDescription formatFromJson(const nlohmann::json& value) {
    coreaudio::AudioStreamBasicDescription format{};
    format.mSampleRate = value.at("sampleRate").get<double>();
    format.mFormatID = value.at("formatID").get<std::uint32_t>();
    format.mFormatFlags = value.at("formatFlags").get<std::uint32_t>();
    format.mBytesPerPacket = value.at("bytesPerPacket").get<std::uint32_t>();
    format.mFramesPerPacket = value.at("framesPerPacket").get<std::uint32_t>();
    format.mBytesPerFrame = value.at("bytesPerFrame").get<std::uint32_t>();
    format.mChannelsPerFrame = value.at("channelsPerFrame").get<std::uint32_t>();
    format.mBitsPerChannel = value.at("bitsPerChannel").get<std::uint32_t>();
    return format;
}

}  // namespace

// Both lists start as array() because a default json value is null: with no displays the member is
// written as [] and not as null.
nlohmann::json toJson(const ShareableContent& content) {
    nlohmann::json displays = nlohmann::json::array();
    for (const auto& display : content.displays) {
        displays.push_back(
            {{"id", display.id}, {"width", display.width}, {"height", display.height}});
    }
    nlohmann::json applications = nlohmann::json::array();
    for (const auto& application : content.applications) {
        applications.push_back({{"pid", application.pid},
                                {"bundleId", application.bundleId},
                                {"name", application.name}});
    }
    return {{"displays", std::move(displays)}, {"applications", std::move(applications)}};
}

ShareableContent shareableContentFromJson(const nlohmann::json& value) {
    ShareableContent content;
    for (const auto& display : value.at("displays")) {
        content.displays.push_back({display.at("id").get<std::uint32_t>(),
                                    display.at("width").get<std::int64_t>(),
                                    display.at("height").get<std::int64_t>()});
    }
    for (const auto& application : value.at("applications")) {
        content.applications.push_back({application.at("pid").get<pid_t>(),
                                        application.at("bundleId").get<std::string>(),
                                        application.at("name").get<std::string>()});
    }
    return content;
}

// Checks no ranges; that is left to streamSettingsFromJson. An interval that is not finite is
// written as an explicit null, since JSON has no NaN, and the reader turns null back into NaN. An
// infinite interval therefore also comes back as NaN.
nlohmann::json toJson(const StreamSettings& settings) {
    return {{"display", settings.display},
            {"excludedPids", settings.excludedPids},
            {"capturesAudio", settings.capturesAudio},
            {"excludesCurrentProcessAudio", settings.excludesCurrentProcessAudio},
            {"sampleRate", settings.sampleRate},
            {"channelCount", settings.channelCount},
            {"width", settings.width},
            {"height", settings.height},
            {"minimumFrameInterval", std::isfinite(settings.minimumFrameIntervalSeconds)
                                         ? nlohmann::json(settings.minimumFrameIntervalSeconds)
                                         : nlohmann::json(nullptr)},
            {"showsCursor", settings.showsCursor},
            {member::target, settings.target}};
}

// Fails with two unrelated exception types: std::invalid_argument for a number or list out of
// bounds, and nlohmann::json::exception for a missing member or a flag that is not a boolean. A
// caller has to handle both.
StreamSettings streamSettingsFromJson(const nlohmann::json& value) {
    // Sizes and intervals a real configuration could hold; the service checks the rate and the
    // channel count against what it can deliver.
    constexpr std::uint64_t maxPixels = std::numeric_limits<std::uint32_t>::max();
    constexpr double maxFrameIntervalSeconds = 3600;
    StreamSettings settings;
    settings.display = integerMember<std::uint32_t>(value, "display");
    // A negative pid is refused, and the message names the entry, as in "excludedPids[2]".
    settings.excludedPids = processListMember<pid_t>(
        value, "excludedPids", limits::maxListedProcesses, 0, std::numeric_limits<pid_t>::max());
    settings.capturesAudio = value.at("capturesAudio").get<bool>();
    settings.excludesCurrentProcessAudio = value.at("excludesCurrentProcessAudio").get<bool>();
    // A rate written as 48000.0 is accepted as 48000, whereas 48000.5 is refused and not
    // truncated.
    settings.sampleRate = integerMember<std::int64_t>(value, "sampleRate");
    settings.channelCount = integerMember<std::int64_t>(value, "channelCount");
    // With these bounds a width of -1 is refused; a plain get of an unsigned type would turn it
    // into 2^64 - 1.
    settings.width = integerMember<std::uint64_t>(value, "width", 0, maxPixels);
    settings.height = integerMember<std::uint64_t>(value, "height", 0, maxPixels);
    // at() keeps a missing interval apart from a null one: the first throws, the second means NaN.
    const auto& interval = value.at("minimumFrameInterval");
    settings.minimumFrameIntervalSeconds =
        interval.is_null()
            ? std::numeric_limits<double>::quiet_NaN()
            : numberMember(value, "minimumFrameInterval", 0, maxFrameIntervalSeconds);
    settings.showsCursor = value.at("showsCursor").get<bool>();
    settings.target = integerMember<std::uint64_t>(value, member::target);
    return settings;
}

nlohmann::json toJson(const StreamError& error) {
    return {{"domain", error.domain},
            {"code", error.code},
            {"description", error.description},
            // What every failed reply carries, for clients that read only that.
            {"error", error.description}};
}

// Never fails on an odd reply, as it has to produce some error to show. For example, status 5 with
// {"error": "x"} gives the fallback domain, code 5 and description "x".
StreamError streamErrorFromReply(std::int32_t status, const nlohmann::json& result,
                                 const std::string& fallbackDomain) {
    StreamError error{fallbackDomain, status, {}};
    if (!result.is_object()) {
        return error;
    }
    // Looks up with find and tests the type, so an absent or non-string member gives nothing where
    // at() or get() would throw.
    const auto text = [&](const char* name) -> std::optional<std::string> {
        const auto found = result.find(name);
        return found != result.end() && found->is_string()
                   ? std::optional(found->get<std::string>())
                   : std::nullopt;
    };
    const auto domain = text("domain");
    const auto code = result.find("code");
    // Domain and code are replaced together or not at all, because a code means something only
    // within its domain. A domain without an integer code leaves the fallback domain and the
    // status in place.
    if (domain && code != result.end() && code->is_number_integer()) {
        error.domain = *domain;
        error.code = code->get<std::int64_t>();
    }
    // Only absence moves on to the next choice: a "description" that is present but empty is kept,
    // even when "error" has text.
    error.description = text("description").value_or(text("error").value_or(""));
    return error;
}

// The order of the buffers is part of the format, since the body holds their bytes in this order
// with no offsets. A buffer without data still writes its size.
nlohmann::json toJson(const SampleBuffer& buffer) {
    nlohmann::json buffers = nlohmann::json::array();
    for (const auto& shape : buffer.buffers) {
        buffers.push_back(
            {{"channels", shape.channels}, {"size", shape.byteSize}, {"data", shape.hasData}});
    }
    return {{eventMember, event::sample},
            {member::target, buffer.target},
            {"format", toJson(buffer.format)},
            {"numSamples", buffer.numSamples},
            {"pts", {{"value", buffer.ptsValue}, {"timescale", buffer.ptsTimescale}}},
            {"buffers", std::move(buffers)}};
}

std::optional<SampleBuffer> sampleBufferFromJson(const nlohmann::json& header,
                                                 std::size_t bodySize) {
    try {
        SampleBuffer buffer;
        buffer.target = header.at(member::target).get<std::uint64_t>();
        buffer.format = formatFromJson(header.at("format"));
        buffer.numSamples = header.at("numSamples").get<std::int64_t>();
        buffer.ptsValue = header.at("pts").at("value").get<std::int64_t>();
        buffer.ptsTimescale = header.at("pts").at("timescale").get<std::int32_t>();
        std::size_t bytes = 0;
        for (const auto& shape : header.at("buffers")) {
            BufferShape parsed{shape.at("channels").get<std::uint32_t>(),
                               shape.at("size").get<std::uint32_t>(), shape.at("data").get<bool>()};
            if (parsed.hasData) {
                // Sizes of buffers without data are left out of the sum: two buffers of 4096
                // bytes, one without data, need a body of 4096.
                bytes += parsed.byteSize;
            }
            buffer.buffers.push_back(parsed);
        }
        // A longer body is accepted; a shorter one is refused, so that stepping through it by
        // these sizes stays inside it.
        if (bytes > bodySize) {
            return std::nullopt;
        }
        return buffer;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

nlohmann::json toJson(const Stopped& stopped) {
    return {{eventMember, event::stopped},
            {member::target, stopped.target},
            {member::error, toJson(stopped.error)}};
}

std::optional<Stopped> stoppedFromJson(const nlohmann::json& header) {
    try {
        Stopped stopped;
        stopped.target = header.at(member::target).get<std::uint64_t>();
        const auto& error = header.at(member::error);
        // All three members are required here, with no fallback as in streamErrorFromReply. The
        // copy of the description that toJson puts under "error" is ignored.
        stopped.error = {error.at("domain").get<std::string>(),
                         error.at("code").get<std::int64_t>(),
                         error.at("description").get<std::string>()};
        return stopped;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

}  // namespace wire::screen_capture
