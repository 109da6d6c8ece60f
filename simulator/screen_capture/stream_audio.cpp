/*
 * Builds the contents of one audio buffer in two steps joined by a vector of interleaved floats.
 * renderStreamAudio picks the audible processes and has the stream's own mixer fill the vector;
 * packSampleBuffer then lays those samples out as header and body in the chosen format. Both take
 * the sample rate as an argument, so a caller has to pass them the same value, the one
 * deliveredSampleRate gives, or the header would not describe the samples.
 */
#include "screen_capture/stream_audio.h"

#include "platform/core_audio_types.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace sim::screen_capture {
namespace {

using namespace coreaudio;  // NOLINT(google-build-using-namespace): the buffers' vocabulary

constexpr double forcedSampleRate = 48000;

// Byte counts cover a single channel, because each channel has a buffer of its own: a frame is 4
// bytes here whether there are 1 or 8 channels.
AudioStreamBasicDescription floatNonInterleaved(double sampleRate, std::uint32_t channels) {
    AudioStreamBasicDescription format{};
    format.mSampleRate = sampleRate;
    format.mFormatID = kAudioFormatLinearPCM;
    format.mFormatFlags =
        kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved;
    format.mBytesPerPacket = sizeof(float);
    format.mFramesPerPacket = 1;
    format.mBytesPerFrame = sizeof(float);
    format.mChannelsPerFrame = channels;
    format.mBitsPerChannel = 32;
    return format;
}

// Here a frame holds one sample of every channel, so its size grows with the count: 2 channels
// make 4 bytes per frame.
AudioStreamBasicDescription int16Interleaved(double sampleRate, std::uint32_t channels) {
    AudioStreamBasicDescription format{};
    format.mSampleRate = sampleRate;
    format.mFormatID = kAudioFormatLinearPCM;
    format.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    format.mBytesPerPacket = static_cast<std::uint32_t>(sizeof(std::int16_t) * channels);
    format.mFramesPerPacket = 1;
    format.mBytesPerFrame = format.mBytesPerPacket;
    format.mChannelsPerFrame = channels;
    format.mBitsPerChannel = 16;
    return format;
}

// Appends the first `frames` samples of one channel of `interleaved` as floats.
void appendChannel(const std::vector<float>& interleaved, std::uint32_t channels,
                   std::uint32_t channel, std::uint32_t frames, std::string& body) {
    const std::size_t at = body.size();
    body.resize(at + std::size_t{frames} * sizeof(float));
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        // With 2 channels, frame 3 of channel 1 is read from index 3 * 2 + 1 = 7.
        const float sample = interleaved[std::size_t{frame} * channels + channel];
        std::memcpy(body.data() + at + std::size_t{frame} * sizeof(float), &sample, sizeof sample);
    }
}

// Clamps first, so that a mix louder than full scale saturates instead of overflowing 16 bits. The
// scale is 32767 on both sides: 1.0 gives 32767, -1.0 gives -32767, and 0.5 gives 16383.5, which
// lround takes away from zero to 16384.
std::int16_t toInt16(float sample) {
    const float clamped = std::clamp(sample, -1.0F, 1.0F);
    return static_cast<std::int16_t>(
        std::lround(clamped * std::numeric_limits<std::int16_t>::max()));
}

}  // namespace

double deliveredSampleRate(const Stream& stream, StreamSampleFormat format) {
    return format == StreamSampleFormat::float48k ? forcedSampleRate
                                                  : static_cast<double>(stream.settings.sampleRate);
}

void renderStreamAudio(Stream& stream, const std::vector<ProcessSpec>& processes,
                       std::uint32_t frames, double sampleRate, std::vector<float>& out) {
    const auto& settings = stream.settings;
    std::vector<TapMixer::Input> inputs;
    for (const auto& process : processes) {
        // Only what a process plays is heard, as by a process tap.
        // Silence adds nothing to the mix: only sounding processes cost work in a buffer.
        if (!process.runningOutput || process.sound.kind == SoundSpec::Kind::silence) {
            continue;
        }
        if (stream.excludedPids.contains(process.pid)) {
            continue;
        }
        if (settings.excludesCurrentProcessAudio && process.pid == stream.clientPid) {
            continue;
        }
        // Points at the sound inside `processes`, so that vector has to stay unchanged until
        // render returns.
        inputs.push_back({process.pid, &process.sound, std::nullopt});
    }
    stream.mixer.render(inputs, frames, static_cast<std::uint32_t>(settings.channelCount),
                        sampleRate, out);
}

void packSampleBuffer(const std::vector<float>& interleaved, std::uint32_t frames,
                      std::uint32_t channels, double sampleRate, StreamSampleFormat format,
                      wire::screen_capture::SampleBuffer& header, std::string& body) {
    body.clear();
    header.buffers.clear();
    header.numSamples = frames;
    header.format = floatNonInterleaved(sampleRate, channels);
    const auto floatBytes = static_cast<std::uint32_t>(frames * sizeof(float));
    switch (format) {
        case StreamSampleFormat::expected:
        case StreamSampleFormat::float48k:
            // Both formats pack alike; float48k differs only by the rate passed in. 1024 frames of
            // 2 channels give two buffers of 4096 bytes and a body of 8192, channel 0 first.
            for (std::uint32_t channel = 0; channel < channels; ++channel) {
                appendChannel(interleaved, channels, channel, frames, body);
                header.buffers.push_back({1, floatBytes, true});
            }
            return;
        case StreamSampleFormat::int16: {
            header.format = int16Interleaved(sampleRate, channels);
            // Sized from the vector and not from `frames`, so the vector has to hold exactly
            // frames * channels samples: 1024 stereo frames become one buffer of 4096 bytes.
            body.resize(interleaved.size() * sizeof(std::int16_t));
            for (std::size_t i = 0; i < interleaved.size(); ++i) {
                const std::int16_t sample = toInt16(interleaved[i]);
                std::memcpy(body.data() + i * sizeof sample, &sample, sizeof sample);
            }
            header.buffers.push_back({channels, static_cast<std::uint32_t>(body.size()), true});
            return;
        }
        case StreamSampleFormat::planar:
            // Two planes whatever was asked: the first channel's signal in both.
            header.format = floatNonInterleaved(sampleRate, 2);
            for (int plane = 0; plane < 2; ++plane) {
                // Channel 0 exists in a mono stream too, so neither plane reads past the samples;
                // a stereo stream loses its channel 1.
                appendChannel(interleaved, channels, 0, frames, body);
                header.buffers.push_back({1, floatBytes, true});
            }
            return;
        case StreamSampleFormat::nullData:
            // One entry stands for all channels with no bytes, and the body stays empty while
            // numSamples still says `frames`.
            header.buffers.push_back({channels, 0, false});
            return;
        case StreamSampleFormat::shortData:
            // The header keeps the full frame count but each channel carries half: for 1024
            // frames, 512 samples in 2048 bytes. The halved frames and the halved bytes agree as
            // long as the count is even.
            for (std::uint32_t channel = 0; channel < channels; ++channel) {
                appendChannel(interleaved, channels, channel, frames / 2, body);
                header.buffers.push_back({1, floatBytes / 2, true});
            }
            return;
        case StreamSampleFormat::zeroSamples:
            header.numSamples = 0;
            for (std::uint32_t channel = 0; channel < channels; ++channel) {
                header.buffers.push_back({1, 0, true});
            }
            return;
    }
}

}  // namespace sim::screen_capture
