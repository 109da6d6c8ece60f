/*
 * Drives simulated screen capture from a test and measures what arrives. A test builds settings,
 * starts a stream with them, and collects the events of one kind while the daemon is served in the
 * same loop, since nothing arrives unless the rig is served. The samples of a collected message
 * can then be unpacked into floats and the strength of one tone in them measured. Failed checks
 * are recorded without stopping the test, so the helpers still return a value after a failure.
 */
#include "screen_capture_rig.h"

#include "platform/core_audio_types.h"
#include "platform/screen_capture_types.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

namespace sim_test {

wire::screen_capture::StreamSettings audioSettings(std::int64_t sampleRate, std::int64_t channels) {
    wire::screen_capture::StreamSettings settings;
    settings.display = 1;
    settings.capturesAudio = true;
    settings.sampleRate = sampleRate;
    settings.channelCount = channels;
    settings.width = 2;
    settings.height = 2;
    settings.target = streamTarget;
    return settings;
}

// Creates the stream, adds an audio output to it and starts it, in that order, because the later
// two calls need the id from the first reply.
std::uint32_t startStream(RigClient& client, const wire::screen_capture::StreamSettings& settings) {
    auto reply =
        client.call(wire::screen_capture::op::createStream, wire::screen_capture::toJson(settings));
    EXPECT_EQ(reply["status"], 0) << reply.dump();
    // A result without an id yields 0; the calls after it still run, and their failures are
    // reported too.
    const auto id = reply["result"].value(wire::screen_capture::member::id, 0u);
    reply = client.call(
        wire::screen_capture::op::addOutput,
        {{wire::screen_capture::member::stream, id},
         {wire::screen_capture::member::type,
          static_cast<int>(screencapture::SCStreamOutputType::SCStreamOutputTypeAudio)}});
    EXPECT_EQ(reply["status"], 0) << reply.dump();
    reply =
        client.call(wire::screen_capture::op::start, {{wire::screen_capture::member::stream, id}});
    EXPECT_EQ(reply["status"], 0) << reply.dump();
    return id;
}

// Serves the daemon in short rounds until enough events have arrived or five seconds have passed.
// The result can hold more than count, as a batch is taken whole, or fewer after a timeout. Events
// of other kinds received meanwhile are discarded, so a later wait cannot find them.
std::vector<wire::Message> awaitEvents(DaemonRig& rig, RigClient& client, const char* event,
                                       std::size_t count) {
    std::vector<wire::Message> found;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (found.size() < count && std::chrono::steady_clock::now() < deadline) {
        rig.serve(std::chrono::milliseconds(2));
        std::vector<wire::Message> arrived;
        client.receive(arrived);
        for (auto& message : arrived) {
            if (message.header.value("event", "") == event) {
                found.push_back(std::move(message));
            }
        }
    }
    EXPECT_GE(found.size(), count) << "events " << event << " that arrived";
    return found;
}

// Unlike awaitEvents, this serves for the full duration and expects no minimum, so an empty result
// is a valid answer, for instance when a test expects silence.
std::vector<wire::Message> eventsDuring(DaemonRig& rig, RigClient& client, const char* event,
                                        std::chrono::milliseconds duration) {
    rig.serve(duration);
    std::vector<wire::Message> arrived;
    client.receive(arrived);
    std::erase_if(arrived, [event](const auto& message) {
        return message.header.value("event", "") != event;
    });
    return arrived;
}

// Returns an empty vector when the message has no audio data.
std::vector<float> firstChannel(const wire::Message& sample) {
    const auto buffer =
        wire::screen_capture::sampleBufferFromJson(sample.header, sample.body.size());
    EXPECT_TRUE(buffer.has_value());
    std::vector<float> out;
    if (!buffer || buffer->buffers.empty() || !buffer->buffers[0].hasData ||
        buffer->buffers[0].byteSize == 0) {
        return out;
    }
    const auto& format = buffer->format;
    const std::size_t bytes = buffer->buffers[0].byteSize;
    // Float samples are taken as one channel per buffer, so the first buffer is the first channel
    // whole.
    if ((format.mFormatFlags & coreaudio::kAudioFormatFlagIsFloat) != 0) {
        out.resize(bytes / sizeof(float));
        std::memcpy(out.data(), sample.body.data(), out.size() * sizeof(float));
        return out;
    }
    // Integer samples are taken as interleaved: with 2 channels the step is 4 bytes, so 12 bytes
    // give the samples at offsets 0, 4 and 8.
    const std::size_t channels = format.mChannelsPerFrame;
    for (std::size_t at = 0; at + sizeof(std::int16_t) <= bytes;
         at += channels * sizeof(std::int16_t)) {
        std::int16_t value = 0;
        std::memcpy(&value, sample.body.data() + at, sizeof value);
        out.push_back(static_cast<float>(value) / 32767.0F);
    }
    return out;
}

// Runs the Goertzel recurrence, a Fourier transform at a single frequency, over the samples under
// a Hann window, which keeps other tones from leaking into the result.
double toneLevel(const std::vector<float>& samples, double hz, double sampleRate) {
    const std::size_t n = samples.size();
    // The window divides by n - 1, which is zero for a single sample.
    if (n < 2) {
        return 0;
    }
    const double omega = 2 * std::numbers::pi * hz / sampleRate;
    const double coefficient = 2 * std::cos(omega);
    double previous = 0;
    double beforePrevious = 0;
    double windowSum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double window = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) /
                                                   static_cast<double>(n - 1));
        windowSum += window;
        const double current = samples[i] * window + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = current;
    }
    const double power = previous * previous + beforePrevious * beforePrevious -
                         coefficient * previous * beforePrevious;
    // A sine of amplitude A has a magnitude of about A * windowSum / 2 here, so this scaling gives
    // back A: 0.25 reads as about 0.25. Rounding can push a power near zero below it, and the
    // square root would then be NaN.
    return 2 * std::sqrt(std::max(power, 0.0)) / windowSum;
}

nlohmann::json toneProcess(std::int32_t pid, double hz, bool runningOutput) {
    return {
        {"pid", pid}, {"runningOutput", runningOutput}, {"sound", {{"tone", hz}, {"level", 0.25}}}};
}

// Checks the code in the raw reply and again in the error a client reads from it. The text passed
// last differs from the expected domain, so it cannot satisfy the domain check by itself.
void expectStreamError(const nlohmann::json& reply, std::int64_t code) {
    EXPECT_EQ(reply["status"], code) << reply.dump();
    const auto error = wire::screen_capture::streamErrorFromReply(
        reply["status"].get<std::int32_t>(), reply["result"], "no domain");
    EXPECT_EQ(error.domain, screencapture::SCStreamErrorDomain) << reply.dump();
    EXPECT_EQ(error.code, code);
    EXPECT_FALSE(error.description.empty());
}

}  // namespace sim_test
