// The output devices of the simulated audio server: one object per device of the world, the
// default among them, and each Bluetooth headset's profile with its switch in flight.
//
// A device has two rates. Its IO runs at one; it reads the other (kAudioDevicePropertyNominal-
// SampleRate). They differ only while a Bluetooth headset switches profile: from the moment a
// microphone opens, its IO already runs at the call profile's rate while it still reads the
// music profile's, for the world's field.profileSwitchMs. Runs on the event loop's thread only.
#pragma once

#include "core_audio/names.h"
#include "daemon/event_loop.h"
#include "world/audio_world.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sim::core_audio {

enum class Profile { music, call };

struct OutputDevice {
    ObjectId id = 0;
    OutputDeviceSpec spec;
    Profile profile = Profile::music;
    double readRate = 0;  // what the device reads
    double ioRate = 0;    // what its IO runs at
    // While a profile switch is in flight: the timer that ends it.
    std::optional<EventLoop::TimerId> switching;

    bool isBluetooth() const { return spec.kind == OutputDeviceSpec::Kind::bluetooth; }
    double profileRate() const {
        return isBluetooth() && profile == Profile::call ? spec.callSampleRate : spec.sampleRate;
    }
};

class OutputDevices {
  public:
    // Called when a device's IO rate changed (its IO must follow at once), and when what it
    // reads changed (its listeners, and whatever follows the device, must hear of it).
    struct Observer {
        std::function<void(ObjectId device)> ioRateChanged;
        std::function<void(ObjectId device)> readRateChanged;
    };

    OutputDevices(EventLoop& loop, std::function<ObjectId()> allocateId)
        : loop_(loop), allocateId_(std::move(allocateId)) {}
    ~OutputDevices();
    OutputDevices(const OutputDevices&) = delete;
    OutputDevices& operator=(const OutputDevices&) = delete;

    void observe(Observer observer) { observer_ = std::move(observer); }

    // Brings the devices in line with the world: a device keeps its object while its uid stays,
    // a new uid is a new object. A Bluetooth default output takes its call profile when a
    // microphone opens and its music profile when the last one closes (or when it becomes the
    // default while that holds). Returns true when the default device changed. Rate changes
    // reach the observer; a changed rate of the world's takes effect at once.
    bool sync(const AudioWorld& world);

    // Switches a Bluetooth device's profile; false for a device that is not one.
    bool switchProfile(const std::string& uid, Profile profile, std::int64_t switchMs);
    // The device comes back as a new object (after a sleep); returns its new id.
    ObjectId renew(const std::string& uid);

    const OutputDevice* find(ObjectId id) const;
    const OutputDevice* findUid(const std::string& uid) const;
    const OutputDevice& defaultDevice() const;
    ObjectId defaultId() const { return defaultDevice().id; }
    const std::vector<OutputDevice>& all() const { return devices_; }

    // The devices, and the newest profile switches with the count of all, for the inspection.
    nlohmann::json report() const;

  private:
    OutputDevice* findMutable(const std::string& uid);
    void settle(ObjectId id);
    void setProfile(OutputDevice& device, Profile profile, std::int64_t switchMs);

    EventLoop& loop_;
    std::function<ObjectId()> allocateId_;
    Observer observer_;
    std::vector<OutputDevice> devices_;
    std::string defaultUid_;
    bool microphoneOpen_ = false;
    std::int64_t switchMs_ = 0;
    struct Switch {
        std::string uid;
        Profile to = Profile::music;
        double fromRate = 0;
        double toRate = 0;
    };
    std::deque<Switch> switches_;
    std::uint64_t switchCount_ = 0;
};

const char* profileName(Profile profile);

}  // namespace sim::core_audio
