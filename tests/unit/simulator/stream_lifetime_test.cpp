// How streams end: stopped by the system under their client (the stop-stream action), destroyed
// by their client, or reclaimed when the client goes away, also in the middle of a buffer; and
// what the inspection shows of each.
#include "platform/screen_capture_types.h"
#include "screen_capture_rig.h"
#include "wire/control_protocol.h"
#include "wire/protocol.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

namespace sim_test {
namespace {

using nlohmann::json;
using namespace screencapture;

json stopStreams(DaemonRig& rig, json args) {
    return rig.control("do", {{"action", "stop-stream"}, {"args", std::move(args)}});
}

json liveStream(DaemonRig& rig, const RigClient& client, std::uint32_t id) {
    const json record = rig.record(client.id());
    for (const auto& object : record["live"]) {
        if (object["id"] == id) {
            return object;
        }
    }
    return nullptr;
}

TEST(StopStreamAction, StopsTheNamedStreamThenEveryRunningOneWithTheirClientsTold) {
    DaemonRig rig;
    auto first = rig.connect("tool", "first");
    auto second = rig.connect("tool", "second");
    const auto firstId = startStream(*first, audioSettings());
    const auto secondId = startStream(*second, audioSettings());

    EXPECT_EQ(stopStreams(rig, {{"stream", firstId}, {"code", -3802}})["stopped"],
              json::array({firstId}));
    auto stopped = awaitEvents(rig, *first, wire::screen_capture::event::stopped, 1);
    ASSERT_EQ(stopped.size(), 1u);
    auto event = wire::screen_capture::stoppedFromJson(stopped[0].header);
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->target, streamTarget);
    EXPECT_EQ(event->error.domain, SCStreamErrorDomain);
    EXPECT_EQ(event->error.code, -3802);
    EXPECT_EQ(event->error.description, "The stream was stopped by the system");
    EXPECT_FALSE(liveStream(rig, *first, firstId)["detail"]["running"].get<bool>());
    EXPECT_TRUE(liveStream(rig, *second, secondId)["detail"]["running"].get<bool>());
    // The client is told once; its stream is not running, so stopping it is refused.
    expectStreamError(first->call(wire::screen_capture::op::stop,
                                  {{wire::screen_capture::member::stream, firstId}}),
                      SCStreamErrorAttemptToStopStreamState);

    EXPECT_EQ(stopStreams(rig, json::object())["stopped"], json::array({secondId}));
    stopped = awaitEvents(rig, *second, wire::screen_capture::event::stopped, 1);
    ASSERT_EQ(stopped.size(), 1u);
    event = wire::screen_capture::stoppedFromJson(stopped[0].header);
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->error.code, SCStreamErrorUserDeclined);
    EXPECT_EQ(event->error.description,
              "The user declined TCCs for application, window, display capture");
    EXPECT_TRUE(eventsDuring(rig, *first, wire::screen_capture::event::stopped,
                             std::chrono::milliseconds(10))
                    .empty());
    EXPECT_TRUE(eventsDuring(rig, *second, wire::screen_capture::event::sample,
                             std::chrono::milliseconds(50))
                    .empty());
}

TEST(StopStreamAction, AScreenRecordingPermissionWithdrawnStopsEveryRunningStreamOnce) {
    DaemonRig rig;
    auto tool = rig.connect("tool", "capture");
    const auto id = startStream(*tool, audioSettings());
    awaitEvents(rig, *tool, wire::screen_capture::event::sample, 1);
    rig.control(wire::control::worldMerge,
                {{"patch", {{"permissions", {{"screenRecording", "denied"}}}}}});
    const auto stopped = awaitEvents(rig, *tool, wire::screen_capture::event::stopped, 1);
    ASSERT_EQ(stopped.size(), 1u);
    const auto event = wire::screen_capture::stoppedFromJson(stopped[0].header);
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->error.code, SCStreamErrorUserDeclined);
    EXPECT_FALSE(liveStream(rig, *tool, id)["detail"]["running"].get<bool>());
    // Another change of the world while it stays withdrawn tells nobody again.
    rig.control(wire::control::worldMerge, {{"patch", {{"osVersion", "15.2"}}}});
    EXPECT_TRUE(eventsDuring(rig, *tool, wire::screen_capture::event::stopped,
                             std::chrono::milliseconds(20))
                    .empty());
}

struct HostileArgsCase {
    const char* name;
    json args;
    std::int32_t status;
};

class StopStreamArgsTest : public testing::TestWithParam<HostileArgsCase> {};

TEST_P(StopStreamArgsTest, RefusesAndStopsNothing) {
    const auto& c = GetParam();
    DaemonRig rig;
    auto tool = rig.connect("tool", "capture");
    const auto id = startStream(*tool, audioSettings());
    auto control = rig.connect("control", "hostile");
    const auto reply = control->call("do", {{"action", "stop-stream"}, {"args", c.args}});
    EXPECT_EQ(reply["status"], c.status) << reply.dump();
    EXPECT_TRUE(liveStream(rig, *tool, id)["detail"]["running"].get<bool>());
}

INSTANTIATE_TEST_SUITE_P(
    Args, StopStreamArgsTest,
    testing::Values(
        HostileArgsCase{"args_not_an_object", 5, wire::statusBadArguments},
        HostileArgsCase{"code_as_text", {{"code", "-3801"}}, wire::statusBadArguments},
        HostileArgsCase{"code_fractional", {{"code", -3801.5}}, wire::statusBadArguments},
        HostileArgsCase{
            "code_past_32_bits", {{"code", std::int64_t{1} << 40}}, wire::statusBadArguments},
        HostileArgsCase{"stream_negative", {{"stream", -1}}, wire::statusBadArguments},
        HostileArgsCase{"stream_as_list", {{"stream", json::array({1})}}, wire::statusBadArguments},
        HostileArgsCase{"stream_unknown", {{"stream", 12}}, wire::statusRejected}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(StreamEnds, DestroyedStreamsAreListedAsDestroyedAndLeftOnesAsReclaimed) {
    DaemonRig rig;
    auto tool = rig.connect("tool", "capture");
    const auto destroyed = startStream(*tool, audioSettings());
    const auto running = startStream(*tool, audioSettings());
    const auto idle = tool->call(wire::screen_capture::op::createStream,
                                 wire::screen_capture::toJson(
                                     audioSettings()))["result"][wire::screen_capture::member::id]
                          .get<std::uint32_t>();
    EXPECT_EQ(tool->call(wire::screen_capture::op::destroyStream,
                         {{wire::screen_capture::member::stream, destroyed}})["status"],
              0);
    EXPECT_EQ(liveStream(rig, *tool, destroyed), nullptr);
    EXPECT_EQ(liveStream(rig, *tool, running)["kind"], "stream");
    EXPECT_FALSE(liveStream(rig, *tool, idle)["detail"]["running"].get<bool>());

    const auto toolId = tool->id();
    tool.reset();  // the connection closes
    rig.serve(std::chrono::milliseconds(20));
    const auto record = rig.record(toolId);
    ASSERT_TRUE(record.is_object());
    EXPECT_EQ(record["live"], json::array());
    ASSERT_EQ(record["destroyed"].size(), 1u);
    EXPECT_EQ(record["destroyed"][0]["id"], destroyed);
    EXPECT_EQ(record["destroyed"][0]["kind"], "stream");
    json reclaimed = json::array();
    for (const auto& object : record["reclaimed"]) {
        EXPECT_EQ(object["kind"], "stream");
        reclaimed.push_back(object["id"]);
    }
    EXPECT_EQ(reclaimed, json::array({running, idle}));
    // Nothing of it runs on: the action finds no running stream.
    EXPECT_EQ(stopStreams(rig, json::object())["stopped"], json::array());
}

TEST(StreamEnds, AClientThatGoesMidBufferLeavesTheOthersServed) {
    DaemonRig rig;
    auto victim = rig.connect("tool", "victim");
    auto bystander = rig.connect("tool", "bystander");
    startStream(*victim, audioSettings(192000, 8));
    startStream(*victim, audioSettings(192000, 8));
    startStream(*bystander, audioSettings(192000, 1));
    ::shutdown(victim->fd(), SHUT_RD);
    rig.serve(std::chrono::milliseconds(50));

    const auto record = rig.record(victim->id());
    EXPECT_FALSE(record["connected"].get<bool>());
    EXPECT_EQ(record["live"], json::array());
    EXPECT_EQ(record["reclaimed"].size(), 2u);
    EXPECT_FALSE(awaitEvents(rig, *bystander, wire::screen_capture::event::sample, 2).empty());
}

TEST(StreamEnds, AClientThatGoesWhileTheSystemStopsEveryStreamLeavesTheOthersTold) {
    DaemonRig rig;
    auto victim = rig.connect("tool", "victim");
    auto bystander = rig.connect("tool", "bystander");
    // The victim's streams deliver nothing (no output), so the daemon first writes to it when
    // it tells of the stop, in the middle of its walk over every stream.
    json victimIds = json::array();
    for (int i = 0; i < 2; ++i) {
        const auto id =
            victim->call(wire::screen_capture::op::createStream,
                         wire::screen_capture::toJson(
                             audioSettings()))["result"][wire::screen_capture::member::id];
        EXPECT_EQ(victim->call(wire::screen_capture::op::start,
                               {{wire::screen_capture::member::stream, id}})["status"],
                  0);
        victimIds.push_back(id);
    }
    const auto bystanderId = startStream(*bystander, audioSettings());
    ::shutdown(victim->fd(), SHUT_RD);

    const auto stopped = stopStreams(rig, json::object())["stopped"];
    EXPECT_EQ(stopped, json::array({victimIds[0], victimIds[1], bystanderId}));
    EXPECT_EQ(awaitEvents(rig, *bystander, wire::screen_capture::event::stopped, 1).size(), 1u);
    const auto record = rig.record(victim->id());
    EXPECT_FALSE(record["connected"].get<bool>());
    EXPECT_EQ(record["reclaimed"].size(), 2u);
}

}  // namespace
}  // namespace sim_test
