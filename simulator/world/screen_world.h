// The screen part of the simulated world, read from the JSON document into plain records: the
// displays the window server shows, the permission to record the screen, and the capture
// service's scripted faults (statuses of some operations, a withheld stop confirmation, a
// forced sample format of delivered audio). The applications and the sounds a stream hears are
// the audio part's.
#pragma once

#include "audio_world.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct DisplaySpec {
    std::uint32_t id = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
};

// The layout a stream's audio buffers arrive in. Every value but `expected` is a fault: what a
// capture tool must notice and refuse instead of reading as the format it asked for.
enum class StreamSampleFormat {
    expected,     // 32-bit float, one buffer per channel, at the configured rate
    int16,        // 16-bit signed integers, interleaved in one buffer
    float48k,     // the expected layout at 48000 Hz whatever rate was asked
    planar,       // two one-channel float buffers (the second a copy of the first)
    nullData,     // one buffer without data
    shortData,    // each buffer holds half the bytes that the sample count needs
    zeroSamples,  // no samples at all
};

struct ScreenWorld {
    std::vector<DisplaySpec> displays;
    PermissionSpec screenRecording;
    // Operation name -> the code it fails with, in the stream error domain.
    std::map<std::string, std::int32_t> faults;
    bool withholdStopConfirmation = false;
    StreamSampleFormat streamSampleFormat = StreamSampleFormat::expected;

    // Checks and reads the screen keys of a whole world document.
    static bool parse(const nlohmann::json& document, ScreenWorld& out, std::string& error);

    // The code a faulted operation fails with, or none when it is not faulted (or set to 0).
    std::optional<std::int32_t> fault(const std::string& operation) const;
    const DisplaySpec* display(std::uint32_t id) const;
};

// Whether a key of the world's "faults" object belongs to the screen part.
bool isScreenFaultKey(const std::string& name);

}  // namespace sim
