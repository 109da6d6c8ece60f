// A client that goes away while the daemon is writing to it: the write fails in the middle of a
// walk over the objects of every client (an IO tick, a round of property listeners), and the
// daemon must not free the objects under that walk. Each row sets up a victim and a bystander,
// makes the victim go, and makes the daemon write to it; the bystander must be served on and
// the victim's objects reclaimed.
#include "daemon_rig.h"

#include "platform/core_audio_types.h"
#include "wire/core_audio_protocol.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <functional>

namespace sim_test {
namespace {

using namespace coreaudio;

void addListeners(RigClient& client, int count) {
    const wire::core_audio::PropertyAddress processList{
        kAudioObjectSystemObject, kAudioHardwarePropertyProcessObjectList,
        kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
    for (int i = 0; i < count; ++i) {
        client.send(wire::core_audio::op::addListener, [&] {
            auto args = wire::core_audio::toJson(processList);
            args[wire::core_audio::member::target] = 7;
            return args;
        }());
    }
    // The last one's reply comes after all of them.
    auto args = wire::core_audio::toJson(processList);
    args[wire::core_audio::member::target] = 7;
    EXPECT_EQ(client.call(wire::core_audio::op::addListener, args)["status"], 0);
}

// Changes the list of process objects, so that every listener on it fires.
void changeProcessList(DaemonRig& rig, int round) {
    rig.control("world.merge",
                {{"patch", {{"processes", nlohmann::json::array({{{"pid", 5000 + round}}})}}}});
}

struct GoneCase {
    const char* name;
    // What the victim and the bystander make before the victim goes.
    std::function<void(DaemonRig&, RigClient& victim, RigClient& bystander)> make;
    // How the victim goes.
    std::function<void(RigClient& victim)> leave;
    // What makes the daemon write to the victim (and to the bystander).
    std::function<void(DaemonRig&, RigClient& victim)> provoke;
    // Whether the bystander receives IO cycles afterwards.
    bool bystanderRunsIo;
};

void halfClose(RigClient& victim) {
    ::shutdown(victim.fd(), SHUT_RD);
}

void fastIo(DaemonRig& rig) {
    rig.control("world.merge", {{"patch", {{"io", {{"framesPerCycle", 16}}}}}});
}

class ClientGoneTest : public testing::TestWithParam<GoneCase> {};

TEST_P(ClientGoneTest, OthersAreServedAndItsObjectsReclaimed) {
    const auto& c = GetParam();
    DaemonRig rig;
    auto victim = rig.connect("tool", "victim");
    auto bystander = rig.connect("tool", "bystander");
    c.make(rig, *victim, *bystander);
    c.leave(*victim);
    c.provoke(rig, *victim);
    rig.serve(std::chrono::milliseconds(20));

    EXPECT_EQ(bystander->call("ping")["status"], 0);
    const auto gone = rig.record(victim->id());
    ASSERT_TRUE(gone.is_object());
    EXPECT_FALSE(gone["connected"].get<bool>());
    EXPECT_EQ(gone["live"], nlohmann::json::array()) << gone.dump();
    EXPECT_FALSE(gone["reclaimed"].empty());
    EXPECT_FALSE(rig.record(bystander->id())["live"].empty());
    // The control connection and the bystander; the victim's session is released.
    EXPECT_EQ(rig.daemon().clientCount(), 2u);
    if (c.bystanderRunsIo) {
        std::vector<wire::Message> arrived;
        rig.serve(std::chrono::milliseconds(20));
        bystander->receive(arrived);
        EXPECT_TRUE(std::any_of(arrived.begin(), arrived.end(), [](const auto& message) {
            return message.header.value("event", "") == wire::core_audio::event::io;
        }));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Victims, ClientGoneTest,
    testing::Values(
        GoneCase{"capture_client_half_closes_mid_io",
                 [](DaemonRig& rig, RigClient& victim, RigClient& bystander) {
                     fastIo(rig);
                     startIo(victim, "victim-device");
                     startIo(bystander, "bystander-device");
                 },
                 halfClose,
                 [](DaemonRig& rig, RigClient&) { rig.serve(std::chrono::milliseconds(50)); },
                 true},
        GoneCase{"capture_client_with_two_procs_half_closes",
                 [](DaemonRig& rig, RigClient& victim, RigClient& bystander) {
                     fastIo(rig);
                     startIo(victim, "victim-device", 2);
                     startIo(bystander, "bystander-device");
                 },
                 halfClose,
                 [](DaemonRig& rig, RigClient&) { rig.serve(std::chrono::milliseconds(50)); },
                 true},
        GoneCase{"capture_client_closes_mid_io",
                 [](DaemonRig& rig, RigClient& victim, RigClient& bystander) {
                     fastIo(rig);
                     startIo(victim, "victim-device");
                     startIo(bystander, "bystander-device");
                 },
                 [](RigClient& victim) { ::shutdown(victim.fd(), SHUT_RDWR); },
                 [](DaemonRig& rig, RigClient&) { rig.serve(std::chrono::milliseconds(50)); },
                 true},
        GoneCase{"listening_client_half_closes",
                 [](DaemonRig&, RigClient& victim, RigClient& bystander) {
                     addListeners(victim, 20);
                     addListeners(bystander, 1);
                 },
                 halfClose, [](DaemonRig& rig, RigClient&) { changeProcessList(rig, 0); }, false},
        // It never reads: its unsent events pass the bound in the middle of a listener round.
        GoneCase{"listening_client_stops_reading",
                 [](DaemonRig&, RigClient& victim, RigClient& bystander) {
                     addListeners(victim, 2000);
                     addListeners(bystander, 1);
                 },
                 [](RigClient&) {},
                 [](DaemonRig& rig, RigClient& victim) {
                     for (int round = 0; round < 200; ++round) {
                         changeProcessList(rig, round);
                         if (!rig.record(victim.id())["connected"].get<bool>()) {
                             return;
                         }
                     }
                     ADD_FAILURE() << "the client that stopped reading was never closed";
                 },
                 false}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace sim_test
