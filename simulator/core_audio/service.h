// The simulated audio server: answers the platform layer's Core Audio requests ("ca.*"), keeps
// its objects and output devices in line with the world, fires property listeners when the
// world changes, paces IO, reclaims what a client leaves behind when it disconnects, and on
// request restarts under its clients or sleeps. Runs on the event loop's thread only.
#pragma once

#include "core_audio/io.h"
#include "core_audio/listeners.h"
#include "core_audio/objects.h"
#include "core_audio/output_devices.h"
#include "daemon/daemon.h"
#include "privacy/permission_gate.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <map>
#include <string>

namespace sim::core_audio {

class CoreAudioService {
  public:
    explicit CoreAudioService(Daemon& daemon);
    CoreAudioService(const CoreAudioService&) = delete;
    CoreAudioService& operator=(const CoreAudioService&) = delete;

    // Registers the requests, the actions, and the observers of the world and the clients.
    void attach();

  private:
    // Properties (properties.cpp).
    struct PropertyValue {
        std::int32_t status = kAudioHardwareNoError;
        enum class Kind { bytes, text, description } kind = Kind::bytes;
        std::string bytes;
        std::optional<std::string> text;
        TapDescription description;
        std::uint32_t size() const;
    };
    PropertyValue read(ObjectId object, std::uint32_t selector);
    std::optional<std::int32_t> readFault(ObjectId object, std::uint32_t selector) const;
    bool failedByReadFault(const Request& request,
                           const wire::core_audio::PropertyAddress& address) const;
    // Answers kAudioHardwareBadObjectError when the object is one the client cannot see.
    bool failedUnseen(const Request& request, ObjectId object) const;
    std::optional<PropertyValue> readOrFail(const Request& request,
                                            const wire::core_audio::PropertyAddress& address);
    void getSize(const Request& request);
    void get(const Request& request);
    void set(const Request& request);
    void setTapDescription(const Request& request, ObjectId tap);
    // Whether the tap is in use: an IO proc of a device around it runs.
    bool tapIsLive(ObjectId tap) const;
    void setNominalSampleRate(const Request& request, ObjectId object);

    // Objects.
    void createTap(const Request& request);
    void destroyTap(const Request& request);
    void createAggregate(const Request& request);
    void destroyAggregate(const Request& request);
    void createIoProc(const Request& request);
    void destroyIoProc(const Request& request);
    // ca.start and ca.stop: a device-wide call (IO proc 0) only checks the device.
    void setRunning(const Request& request, bool running);
    void addListener(const Request& request);
    void removeListener(const Request& request);

    // Actions (actions.cpp).
    void registerActions();
    void killAggregates(const Request& request);
    void dropIo(const Request& request);
    void setDefaultOutput(const Request& request);
    void switchProfile(const Request& request);
    // Every object that clients made is lost, process objects come back with new ids, and the
    // listeners of kAudioHardwarePropertyServiceRestarted hear of it.
    void restartServer(const Request& request);
    void sleep(const Request& request);

    void worldChanged();
    void clientReady(std::uint64_t client, pid_t pid, const std::string& role);
    void clientGone(std::uint64_t client);
    // Sets the tap's format from the default output device (when the world has taps follow it)
    // and the tap's description; fires 'tfmt' on a change.
    void refreshTapFormat(Tap& tap);
    // Taps, aggregate devices and IO follow the default output device: what it reads, and the
    // rate its IO runs at.
    void followDefaultDevice();
    // True for any object that exists now, output devices included.
    bool exists(ObjectId id) const;
    // What the inspection shows of the server beside its clients' objects.
    nlohmann::json report() const;
    // Fires the process list's listeners when the list changed.
    void syncProcesses();
    std::optional<std::int32_t> fault(const std::string& operation) const {
        return daemon_.world().audio().fault(operation);
    }
    // Answers the request with a refusal when its client already holds `limit` objects of
    // `kind`, or all clients together hold `daemonLimit` of them.
    bool refusedOverLimit(const Request& request, const char* kind, std::size_t limit,
                          std::size_t daemonLimit = SIZE_MAX) const;
    // Answers the request with a refusal when the client's taps and aggregate devices would keep
    // more text than one client may (`replaced` bytes of it go).
    bool refusedOverText(const Request& request, std::size_t added, std::size_t replaced = 0) const;
    // The work one more running IO proc on the device takes each second, of the daemon's audio
    // budget.
    std::uint64_t ioWork(const AggregateDevice& device) const;
    // Answers the request with the status the world scripts for `operation`, if any; true when
    // it did, so the caller stops there.
    bool failedByFault(const Request& request, const std::string& operation,
                       const std::string& message) const {
        if (auto status = fault(operation)) {
            request.fail(*status, message);
            return true;
        }
        return false;
    }
    bool failedByFault(const Request& request, const std::string& operation) const {
        return failedByFault(request, operation, operation + " fault");
    }

    Daemon& daemon_;
    CoreAudioObjects objects_;
    OutputDevices outputs_;
    CoreAudioListeners listeners_;
    // The permission to record system audio: reads and writes of a tap's description go
    // through it, and without it a tap hears silence.
    PermissionGate permission_;
    CoreAudioIo io_;
    std::map<std::uint64_t, pid_t> toolClients_;
    // The default device and the rate it read when aggregate devices last followed it.
    ObjectId followedDevice_ = kAudioObjectUnknown;
    double followedRate_ = 0;
    std::uint64_t restarts_ = 0;
    struct Sleep {
        std::int64_t ms = 0;
        bool newDefaultDevice = false;
    };
    std::deque<Sleep> sleeps_;  // the newest, for the inspection
};

}  // namespace sim::core_audio
