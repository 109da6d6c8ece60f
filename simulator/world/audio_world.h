// The audio part of the simulated world, read from the JSON document into plain records: the
// processes that play or record sound, the applications the window server knows, the default
// output device, the permission to record system audio, the pace of IO, and scripted faults.
//
// The document stays the single source of truth; the daemon parses this view again after each
// accepted change, so the services never walk JSON on the audio path.
#pragma once

#include "permission_spec.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct SoundSpec {
    enum class Kind { silence, tone, noise, wav };
    Kind kind = Kind::silence;
    double frequencyHz = 0;  // tone
    double level = 0;        // tone, noise, wav: peak amplitude 0..1
    std::string wavPath;     // wav
    bool operator==(const SoundSpec&) const = default;
};

struct ProcessSpec {
    std::int32_t pid = 0;
    std::optional<std::string> bundleId;
    bool runningInput = false;
    bool runningOutput = false;
    SoundSpec sound;
    // Four-character selectors whose reads fail on this process object, so that tests can
    // reach the readers' per-object failure paths.
    std::vector<std::uint32_t> unreadable;
    bool operator==(const ProcessSpec&) const = default;
};

struct ApplicationSpec {
    std::int32_t pid = 0;
    std::optional<std::string> bundleId;
    std::optional<std::string> name;
};

struct OutputDeviceSpec {
    // A new uid is a new device: the default output device changed.
    std::string uid;
    std::string name;
    double sampleRate = 48000;
};

struct IoSpec {
    std::uint32_t framesPerCycle = 512;
    bool hostTimeValid = true;
    // The format id that taps announce ("lpcm"); another one makes a format no converter takes,
    // while the samples delivered stay 32-bit float.
    std::string tapFormatId = "lpcm";
};

struct AudioWorld {
    std::vector<ProcessSpec> processes;
    std::vector<ApplicationSpec> applications;
    OutputDeviceSpec defaultOutput;
    PermissionSpec systemAudio;
    IoSpec io;
    // Operation name (or "addListener:xxxx", "read:xxxx", "write:xxxx") -> status to return.
    std::map<std::string, std::int32_t> faults;
    bool aggregateNeverAlive = false;

    // Checks and reads the audio keys of a whole world document.
    static bool parse(const nlohmann::json& document, AudioWorld& out, std::string& error);

    // The status a faulted operation returns, or none when it is not faulted (or set to 0).
    std::optional<std::int32_t> fault(const std::string& operation) const;
    const ProcessSpec* process(std::int32_t pid) const;
    const ApplicationSpec* application(std::int32_t pid) const;
};

// The four-character code of a text of exactly four characters.
std::optional<std::uint32_t> fourCharCodeOf(const std::string& text);

// The status a fault's value stands for: a 32-bit number or a four-character code.
std::optional<std::int32_t> faultStatusOf(const nlohmann::json& value);
// The status `faults` scripts for `operation`, or none when it is not faulted (or set to 0).
std::optional<std::int32_t> scriptedFault(const std::map<std::string, std::int32_t>& faults,
                                          const std::string& operation);

}  // namespace sim
