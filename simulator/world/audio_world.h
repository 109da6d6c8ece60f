// The audio part of the simulated world, read from the JSON document into plain records: the
// processes that play or record sound, the applications the window server knows, the output
// devices and the default among them, the permission to record system audio, the pace of IO,
// the field's behaviours the world asks for, and scripted faults.
//
// The document stays the single source of truth; the daemon parses this view again after each
// accepted change, so the services never walk JSON on the audio path.
#pragma once

#include "output_device_spec.h"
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
    // The output device's channels the sound plays on, counted from 0; empty for every one. A
    // channel the device does not have carries nothing.
    std::vector<std::uint32_t> channels;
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
    // Whether it adds to a mix: it runs output with a sound other than silence.
    bool sounds() const { return runningOutput && sound.kind != SoundSpec::Kind::silence; }
};

struct ApplicationSpec {
    std::int32_t pid = 0;
    std::optional<std::string> bundleId;
    std::optional<std::string> name;
};

// What a real Mac does that a kind simulation would not, each off unless the world asks for it.
struct FieldSpec {
    // Whether a tap's format follows its device's rate (true), or keeps the rate it was made at
    // while the aggregate device and its IO follow the device (false: what was reported of
    // Bluetooth headsets on macOS 14 to 26).
    bool tapFormatFollowsDevice = true;
    // How long a Bluetooth profile switch takes: meanwhile the device still reads its old rate
    // while its IO already runs at the new one.
    std::int64_t profileSwitchMs = 300;
    // A tap made while its device switches profile delivers zeros for its whole life.
    bool silentTapDuringSwitch = false;
    // Writing the description of a live tap (its device runs IO) answers
    // kAudioDevicePermissionsError, as it does for a helper without entitlements.
    bool readOnlyTapDescription = false;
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
    // Every output device, and a copy of the default one's entry.
    std::vector<OutputDeviceSpec> outputDevices;
    OutputDeviceSpec defaultOutput;
    PermissionSpec systemAudio;
    IoSpec io;
    FieldSpec field;
    // Operation name (or "addListener:xxxx", "read:xxxx", "write:xxxx") -> status to return.
    std::map<std::string, std::int32_t> faults;
    bool aggregateNeverAlive = false;

    // Checks and reads the audio keys of a whole world document.
    static bool parse(const nlohmann::json& document, AudioWorld& out, std::string& error);

    // The status a faulted operation returns, or none when it is not faulted (or set to 0).
    std::optional<std::int32_t> fault(const std::string& operation) const;
    const ProcessSpec* process(std::int32_t pid) const;
    const ApplicationSpec* application(std::int32_t pid) const;
    // The output device of that uid, or none.
    const OutputDeviceSpec* outputDevice(const std::string& uid) const;
    // Whether any process of the world uses the microphone.
    bool anyRunningInput() const;
    // Processes that add to a mix now.
    std::size_t soundingProcesses() const {
        std::size_t sounding = 0;
        for (const auto& process : processes) {
            sounding += process.sounds() ? 1 : 0;
        }
        return sounding;
    }
};

// The four-character code of a text of exactly four characters.
std::optional<std::uint32_t> fourCharCodeOf(const std::string& text);

// The status a fault's value stands for: a 32-bit number or a four-character code.
std::optional<std::int32_t> faultStatusOf(const nlohmann::json& value);
// The status `faults` scripts for `operation`, or none when it is not faulted (or set to 0).
std::optional<std::int32_t> scriptedFault(const std::map<std::string, std::int32_t>& faults,
                                          const std::string& operation);

}  // namespace sim
