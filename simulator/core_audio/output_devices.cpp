/*
 * Keeps the list of simulated output devices equal to the world's and moves Bluetooth headsets
 * between two profiles that can have different sample rates. World changes come in through sync,
 * which drops, updates and adds devices, then tells the observer of changed rates, then switches
 * the default headset if the microphone or the default changed. A profile switch changes the IO
 * rate at once and leaves the read rate to settle, which a loop timer runs, or setProfile itself
 * when the delay is zero.
 */
#include "core_audio/output_devices.h"

#include <algorithm>
#include <chrono>

namespace sim::core_audio {
namespace {

// Profile switches the inspection shows; older ones are counted only.
constexpr std::size_t reportedSwitches = 32;

}  // namespace

const char* profileName(Profile profile) {
    return profile == Profile::call ? "call" : "music";
}

// The timers capture this, so those still pending must not outlive the object.
OutputDevices::~OutputDevices() {
    for (const auto& device : devices_) {
        if (device.switching) {
            loop_.cancel(*device.switching);
        }
    }
}

OutputDevice* OutputDevices::findMutable(const std::string& uid) {
    const auto found =
        std::find_if(devices_.begin(), devices_.end(),
                     [&](const OutputDevice& device) { return device.spec.uid == uid; });
    return found == devices_.end() ? nullptr : &*found;
}

const OutputDevice* OutputDevices::findUid(const std::string& uid) const {
    return const_cast<OutputDevices*>(this)->findMutable(uid);
}

const OutputDevice* OutputDevices::find(ObjectId id) const {
    const auto found = std::find_if(devices_.begin(), devices_.end(),
                                    [&](const OutputDevice& device) { return device.id == id; });
    return found == devices_.end() ? nullptr : &*found;
}

const OutputDevice& OutputDevices::defaultDevice() const {
    // The world always names a default among its devices; sync keeps this list equal to them.
    return *findUid(defaultUid_);
}

bool OutputDevices::sync(const AudioWorld& world) {
    switchMs_ = world.field.profileSwitchMs;
    std::erase_if(devices_, [&](const OutputDevice& device) {
        if (world.outputDevice(device.spec.uid) != nullptr) {
            return false;
        }
        // The predicate also cancels the switch timer of the device it drops, since that timer
        // would otherwise fire for a device no longer listed.
        if (device.switching) {
            loop_.cancel(*device.switching);
        }
        return true;
    });
    std::vector<ObjectId> changedRates;
    for (const auto& spec : world.outputDevices) {
        OutputDevice* device = findMutable(spec.uid);
        if (device == nullptr) {
            OutputDevice added;
            added.id = allocateId_();
            added.spec = spec;
            // A new device starts with equal rates and no observer call. A headset that arrives as
            // the default while a microphone is open gets its call profile at the end of sync.
            added.readRate = added.ioRate = spec.sampleRate;
            devices_.push_back(std::move(added));
            continue;
        }
        // profileRate below reads this new spec. For a headset in its call profile at 16000, a
        // music rate moved from 44100 to 48000 changes nothing yet: ioRate stays 16000 until the
        // next switch to music.
        device->spec = spec;
        if (!device->isBluetooth()) {
            device->profile = Profile::music;
        }
        // A rate the world changes takes effect at once, ending any switch in flight.
        if (device->profileRate() != device->ioRate) {
            if (device->switching) {
                loop_.cancel(*device->switching);
                device->switching.reset();
            }
            device->readRate = device->ioRate = device->profileRate();
            changedRates.push_back(device->id);
        }
    }
    const bool defaultChanged = defaultUid_ != world.defaultOutput.uid;
    defaultUid_ = world.defaultOutput.uid;
    // Told only after the whole list and the default uid are up to date, so an observer that looks
    // a device up sees the new state.
    for (const ObjectId id : changedRates) {
        if (observer_.ioRateChanged) {
            observer_.ioRateChanged(id);
        }
        if (observer_.readRateChanged) {
            observer_.readRateChanged(id);
        }
    }
    const bool microphoneOpen = world.anyRunningInput();
    // When neither changed, a headset's profile is left alone, so one set through switchProfile
    // lasts until the microphone or the default next changes.
    if (microphoneOpen != microphoneOpen_ || defaultChanged) {
        microphoneOpen_ = microphoneOpen;
        OutputDevice& device = *findMutable(defaultUid_);
        if (device.isBluetooth()) {
            setProfile(device, microphoneOpen ? Profile::call : Profile::music, switchMs_);
        }
    }
    return defaultChanged;
}

bool OutputDevices::switchProfile(const std::string& uid, Profile profile, std::int64_t switchMs) {
    OutputDevice* device = findMutable(uid);
    if (device == nullptr || !device->isBluetooth()) {
        return false;
    }
    setProfile(*device, profile, switchMs);
    return true;
}

void OutputDevices::setProfile(OutputDevice& device, Profile profile, std::int64_t switchMs) {
    // Asking again for the current profile leaves a switch in flight, and its timer, as they are.
    if (device.profile == profile) {
        return;
    }
    device.profile = profile;
    const double from = device.ioRate;
    const double to = device.profileRate();
    // Recorded even when both rates are equal and the observer hears nothing. After the 33rd
    // switch the deque holds the newest 32, while switchCount_ is 33.
    switches_.push_back({device.spec.uid, profile, from, to});
    ++switchCount_;
    if (switches_.size() > reportedSwitches) {
        switches_.pop_front();
    }
    // A second switch before the first has ended replaces its timer, so the wait starts anew.
    if (device.switching) {
        loop_.cancel(*device.switching);
        device.switching.reset();
    }
    const ObjectId id = device.id;
    if (to != from) {
        device.ioRate = to;
        if (observer_.ioRateChanged) {
            observer_.ioRateChanged(id);
        }
    }
    if (switchMs == 0) {
        settle(id);
        return;
    }
    // The timer keeps the id and not the reference, because the vector may move its elements when
    // sync adds or drops devices.
    device.switching = loop_.after(std::chrono::milliseconds(switchMs), [this, id] { settle(id); });
}

void OutputDevices::settle(ObjectId id) {
    auto found = std::find_if(devices_.begin(), devices_.end(),
                              [&](const OutputDevice& device) { return device.id == id; });
    if (found == devices_.end()) {
        return;
    }
    found->switching.reset();
    // Equal after a switch there and back: from 48000 to 16000 and back to 48000 before the timer
    // fires, readRate never left 48000, so there is no change to announce.
    if (found->readRate == found->ioRate) {
        return;
    }
    found->readRate = found->ioRate;
    if (observer_.readRateChanged) {
        observer_.readRateChanged(id);
    }
}

ObjectId OutputDevices::renew(const std::string& uid) {
    OutputDevice* device = findMutable(uid);
    if (device == nullptr) {
        return kAudioObjectUnknown;
    }
    // Only the id is new; the profile and both rates carry over. A lookup by the old id finds
    // nothing from here on.
    device->id = allocateId_();
    return device->id;
}

nlohmann::json OutputDevices::report() const {
    nlohmann::json devices = nlohmann::json::array();
    for (const auto& device : devices_) {
        // The two rates are shown separately because they can differ while a switch is in flight.
        nlohmann::json entry = {{"id", device.id},
                                {"uid", device.spec.uid},
                                {"name", device.spec.name},
                                {"kind", kindName(device.spec.kind)},
                                {"channels", device.spec.channels},
                                {"sampleRate", device.readRate},
                                {"ioSampleRate", device.ioRate},
                                {"default", device.spec.uid == defaultUid_}};
        if (device.isBluetooth()) {
            entry["profile"] = profileName(device.profile);
            entry["switching"] = device.switching.has_value();
        }
        devices.push_back(std::move(entry));
    }
    nlohmann::json switches = nlohmann::json::array();
    for (const auto& change : switches_) {
        switches.push_back({{"uid", change.uid},
                            {"to", profileName(change.to)},
                            {"fromRate", change.fromRate},
                            {"toRate", change.toRate}});
    }
    return {
        {"devices", devices}, {"profileSwitches", switches}, {"profileSwitchCount", switchCount_}};
}

}  // namespace sim::core_audio
