/*
 * Gives tests a simulated audio daemon inside their own process and two ways to reach it. A global
 * test environment starts the daemon and stores its socket path, from which a single control
 * channel is built on first use. World changes, actions and inspection go through control() on
 * that channel, while the process-object helpers use the platform's audio calls. The environment's
 * SetUp() must therefore run before the first control request.
 */
#include "support/simulator_fixture.h"

#include "ctl/channel.h"
#include "daemon/in_process_daemon.h"
#include "wire/unix_socket.h"

#include <stdlib.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace core_audio_test {
namespace {

// Starts the daemon before any test runs and before the platform layer's first call.
class SimulatorEnvironment : public testing::Environment {
  public:
    void SetUp() override { socketPath() = sim::startInProcessDaemon("tovrin-ca-test"); }

    static std::string& socketPath() {
        static std::string path;
        return path;
    }
};

// Registration happens during static initialisation, ahead of the test run. googletest takes
// ownership of the object, so nothing here deletes it.
[[maybe_unused]] const auto* environment =
    testing::AddGlobalTestEnvironment(new SimulatorEnvironment);

sim::Channel& channel() {
    // The path is read once, when the first caller arrives, so changing socketPath() later has no
    // effect. The channel is never deleted, which keeps it usable during static destruction.
    static auto* instance =
        new sim::Channel(SimulatorEnvironment::socketPath(), "control", "core audio test");
    return *instance;
}

std::mutex& channelMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

nlohmann::json control(const std::string& op, nlohmann::json args) {
    // Held for the whole exchange, so that requests from different threads take turns on the
    // shared channel.
    std::lock_guard lock(channelMutex());
    const sim::Reply reply = channel().call(op, std::move(args));
    // A failed expectation does not stop the caller, which still receives the reply's result.
    EXPECT_EQ(reply.status, 0) << op << ": " << reply.result.dump();
    return reply.result;
}

void loadWorld(const nlohmann::json& world) {
    control("world.load", {{"world", world}});
}
void mergeWorld(const nlohmann::json& patch) {
    control("world.merge", {{"patch", patch}});
}

nlohmann::json doAction(const std::string& action, nlohmann::json args) {
    return control("do", {{"action", action}, {"args", std::move(args)}});
}

nlohmann::json ownRecord() {
    const auto report = control("inspect");
    for (const auto& client : report.at("clients")) {
        // The control channel belongs to this process too, so the pid alone would not single out
        // the tool connection.
        if (client.at("role") == "tool" && client.at("pid") == ::getpid() &&
            client.at("connected") == true) {
            return client;
        }
    }
    ADD_FAILURE() << "this process is not among the daemon's clients";
    return nlohmann::json::object();
}

dispatch::Time inMilliseconds(std::int64_t milliseconds) {
    return dispatch::time(dispatch::timeNow, milliseconds * 1'000'000);
}

dispatch::Time patience() {
    return inMilliseconds(10'000);
}

AudioObjectPropertyAddress globalAddress(AudioObjectPropertySelector selector) {
    return {selector, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
}

std::vector<AudioObjectID> processObjects() {
    const auto address = globalAddress(kAudioHardwarePropertyProcessObjectList);
    std::uint32_t size = 0;
    if (AudioObjectGetPropertyDataSize(kAudioObjectSystemObject, &address, 0, nullptr, &size) !=
        0) {
        return {};
    }
    std::vector<AudioObjectID> ids(size / sizeof(AudioObjectID));
    if (AudioObjectGetPropertyData(kAudioObjectSystemObject, &address, 0, nullptr, &size,
                                   ids.data()) != 0) {
        return {};
    }
    // The list can shrink between the two calls. If 16 bytes were announced and 12 written, four
    // ids become three.
    ids.resize(size / sizeof(AudioObjectID));
    return ids;
}

AudioObjectID processObjectOf(std::int32_t pid) {
    const auto address = globalAddress(kAudioProcessPropertyPID);
    for (const AudioObjectID id : processObjects()) {
        std::int32_t value = 0;
        std::uint32_t size = sizeof value;
        // An object whose pid cannot be read is skipped, since it may have gone since the list was
        // taken.
        if (AudioObjectGetPropertyData(id, &address, 0, nullptr, &size, &value) == 0 &&
            value == pid) {
            return id;
        }
    }
    return 0;
}

void SimulatorTest::SetUp() {
    // The first platform call connects this process, whose own process object then exists
    // in every world.
    processObjects();
    loadWorld(world());
}

}  // namespace core_audio_test
