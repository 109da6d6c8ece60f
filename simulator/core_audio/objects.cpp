#include "core_audio/objects.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace sim::ca {

std::string StreamFormat::basicDescriptionBytes() const {
    // The record's layout: a 64-bit float, then eight unsigned 32-bit fields.
    struct Record {
        double sampleRate;
        std::uint32_t formatId, formatFlags, bytesPerPacket, framesPerPacket, bytesPerFrame,
            channelsPerFrame, bitsPerChannel, reserved;
    };
    static_assert(sizeof(Record) == 40);
    const std::uint32_t bytesPerFrame = 4 * channels;
    const Record record{sampleRate,
                        kAudioFormatLinearPCM,
                        kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked,
                        bytesPerFrame,
                        1,
                        bytesPerFrame,
                        channels,
                        32,
                        0};
    std::string bytes(sizeof record, '\0');
    std::memcpy(bytes.data(), &record, sizeof record);
    return bytes;
}

StreamFormat tapFormat(const AudioWorld& world, const TapDescription& description) {
    return StreamFormat{world.defaultOutput.sampleRate, description.mono ? 1u : 2u};
}

bool CoreAudioObjects::syncProcesses(
    const AudioWorld& world, std::vector<std::pair<ObjectId, std::uint32_t>>& changedProperties) {
    std::set<pid_t> wanted;
    for (const auto& process : world.processes) {
        wanted.insert(process.pid);
    }
    for (const auto& [pid, connections] : clientPids_) {
        wanted.insert(pid);
    }
    bool listChanged = false;
    std::erase_if(processes_, [&](const ProcessObject& object) {
        const bool gone = wanted.count(object.pid) == 0;
        listChanged = listChanged || gone;
        return gone;
    });
    auto specFor = [&](pid_t pid, bool& inWorld) {
        if (const ProcessSpec* spec = world.process(pid)) {
            inWorld = true;
            return *spec;
        }
        inWorld = false;
        ProcessSpec client;
        client.pid = pid;
        return client;
    };
    std::set<pid_t> present;
    for (auto& object : processes_) {
        present.insert(object.pid);
        bool inWorld = false;
        ProcessSpec spec = specFor(object.pid, inWorld);
        if (spec.bundleId != object.spec.bundleId) {
            changedProperties.emplace_back(object.id, kAudioProcessPropertyBundleID);
        }
        if (spec.runningInput != object.spec.runningInput) {
            changedProperties.emplace_back(object.id, kAudioProcessPropertyIsRunningInput);
        }
        if (spec.runningOutput != object.spec.runningOutput) {
            changedProperties.emplace_back(object.id, kAudioProcessPropertyIsRunningOutput);
        }
        object.spec = std::move(spec);
        object.inWorld = inWorld;
    }
    // New objects in the world's order, then new clients in pid order.
    auto add = [&](pid_t pid) {
        if (!present.insert(pid).second) {
            return;
        }
        ProcessObject object;
        object.id = allocateId();
        object.pid = pid;
        object.spec = specFor(pid, object.inWorld);
        processes_.push_back(std::move(object));
        listChanged = true;
    };
    for (const auto& process : world.processes) {
        add(process.pid);
    }
    for (const auto& [pid, connections] : clientPids_) {
        add(pid);
    }
    return listChanged;
}

void CoreAudioObjects::removeClientPid(pid_t pid) {
    auto found = clientPids_.find(pid);
    if (found != clientPids_.end() && --found->second == 0) {
        clientPids_.erase(found);
    }
}

bool CoreAudioObjects::syncOutputDevice(const OutputDeviceSpec& spec) {
    if (outputDevice_ != 0 && spec.uid == outputUid_) {
        return false;
    }
    outputDevice_ = allocateId();
    outputUid_ = spec.uid;
    return true;
}

const ProcessObject* CoreAudioObjects::process(ObjectId id) const {
    for (const auto& object : processes_) {
        if (object.id == id) {
            return &object;
        }
    }
    return nullptr;
}

bool CoreAudioObjects::exists(ObjectId id) const {
    return id == kAudioObjectSystemObject || id == outputDevice_ || process(id) != nullptr ||
           taps_.count(id) != 0 || aggregates_.count(id) != 0;
}

}  // namespace sim::ca
