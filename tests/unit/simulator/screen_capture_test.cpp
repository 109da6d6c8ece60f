// The simulated screen-capture service as a client meets it: the shareable content behind the
// screen-recording permission, a stream's life (create, outputs, start, stop, destroy) with
// its refusals and scripted faults, the system stopping streams, and what the inspection
// shows of streams destroyed or left behind.
#include "platform/screen_capture_types.h"
#include "screen_capture_rig.h"
#include "wire/protocol.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <functional>

namespace sim_test {
namespace {

using nlohmann::json;
using namespace screencapture;

// Drives the simulated capture service through a real client connection: a test builds a
// DaemonRig, shapes its world with world.merge, connects a client, and checks the replies and the
// sample events that follow. The case tables feed the parameterized tests, with a null patch or
// null faults leaving the world as it starts. A stream has to be created before it can take an
// output or start, and it can be stopped only while it runs; the refusal rows break these rules
// one at a time. Each case builds its own rig, so neither world nor streams carry over to the
// next.
constexpr int audioOutput = static_cast<int>(SCStreamOutputType::SCStreamOutputTypeAudio);

// The expected lists are compared with the reply's JSON exactly, so a row must spell out members
// that the service fills in, such as an empty bundleId.
struct ContentCase {
    const char* name;
    json patch;
    json displays;
    json applications;
};

class ShareableContentTest : public testing::TestWithParam<ContentCase> {};

TEST_P(ShareableContentTest, ListsTheWorldsDisplaysAndApplications) {
    const auto& c = GetParam();
    DaemonRig rig;
    // A null patch stands for the untouched default world, so the merge is left out instead of
    // being sent as null.
    if (!c.patch.is_null()) {
        rig.control("world.merge", {{"patch", c.patch}});
    }
    auto tool = rig.connect("tool", "capture");
    const auto reply = tool->call(wire::screen_capture::op::shareableContent);
    ASSERT_EQ(reply["status"], 0) << reply.dump();
    // The reply is also run through the client-side decoder, so a reply that matches as JSON but
    // cannot be read back fails here too. Only the number of displays is checked on the decoded
    // form; their values are compared on the raw JSON.
    const auto content = wire::screen_capture::shareableContentFromJson(reply["result"]);
    EXPECT_EQ(reply["result"]["displays"], c.displays);
    EXPECT_EQ(reply["result"]["applications"], c.applications);
    EXPECT_EQ(content.displays.size(), c.displays.size());
}

// Merging an empty displays list gives a world with none, where a null patch keeps the default
// one. The id 4000000000 lies above 2147483647, the largest signed 32-bit value, but below
// 4294967296, so it would come back changed if it passed through a signed 32-bit integer. The
// application given only as pid 502 is listed with an empty bundleId and name.
INSTANTIATE_TEST_SUITE_P(
    Worlds, ShareableContentTest,
    testing::Values(
        ContentCase{"default_display", nullptr,
                    json::array({{{"id", 1}, {"width", 1440}, {"height", 900}}}), json::array()},
        ContentCase{"no_display", {{"displays", json::array()}}, json::array(), json::array()},
        ContentCase{
            "several_displays_and_applications",
            {{"displays", json::array({{{"id", 7}, {"width", 3840}, {"height", 2160}},
                                       {{"id", 4000000000U}, {"width", 1}, {"height", 1}}})},
             {"applications",
              json::array({{{"pid", 501}, {"bundleId", "com.example.a"}, {"name", "A"}},
                           {{"pid", 502}}})}},
            json::array({{{"id", 7}, {"width", 3840}, {"height", 2160}},
                         {{"id", 4000000000U}, {"width", 1}, {"height", 1}}}),
            json::array({{{"pid", 501}, {"bundleId", "com.example.a"}, {"name", "A"}},
                         {{"pid", 502}, {"bundleId", ""}, {"name", ""}}})}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// The permission is either a settled answer as text, or an object whose "ask" is the prompt's
// answer and whose "afterMs" is the delay before it.
struct PermissionCase {
    const char* name;
    json permission;
    std::int64_t status;  // 0 or the stream error's code
    json remembered;      // the permission in the world afterwards
};

class ScreenPermissionTest : public testing::TestWithParam<PermissionCase> {};

TEST_P(ScreenPermissionTest, GatesTheShareableContentAndRemembersThePromptsAnswer) {
    const auto& c = GetParam();
    DaemonRig rig;
    rig.control("world.merge", {{"patch", {{"permissions", {{"screenRecording", c.permission}}}}}});
    auto tool = rig.connect("tool", "capture");
    // In the asked rows this call returns the outcome of the prompt, not an interim state: "allow"
    // after 30 ms gives status 0, and "deny" gives the declined error.
    const auto reply = tool->call(wire::screen_capture::op::shareableContent);
    if (c.status == 0) {
        EXPECT_EQ(reply["status"], 0) << reply.dump();
    } else {
        expectStreamError(reply, c.status);
        EXPECT_EQ(reply["result"]["description"],
                  "The user declined TCCs for application, window, display capture");
    }
    // Read the world only after the request, because answering the prompt rewrites the key:
    // {"ask": "allow", "afterMs": 30} is expected to have become plain "granted".
    const auto permissions = rig.control("world.show")["permissions"];
    EXPECT_EQ(permissions["screenRecording"], c.remembered);
    EXPECT_EQ(permissions["systemAudio"], "granted") << "the other permission is its own";
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ScreenPermissionTest,
    testing::Values(PermissionCase{"granted", "granted", 0, "granted"},
                    PermissionCase{"denied", "denied", SCStreamErrorUserDeclined, "denied"},
                    PermissionCase{
                        "asked_then_allowed", {{"ask", "allow"}, {"afterMs", 30}}, 0, "granted"},
                    PermissionCase{"asked_then_denied",
                                   {{"ask", "deny"}, {"afterMs", 30}},
                                   SCStreamErrorUserDeclined,
                                   "denied"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// The permission is held at "never", so the request stays open until the test itself changes the
// world. This shows that a waiting prompt blocks one reply and not the whole client.
TEST(ScreenPermission, AnUnansweredPromptHoldsTheReplyUntilTheWorldAnswers) {
    DaemonRig rig;
    rig.control("world.merge",
                {{"patch", {{"permissions", {{"screenRecording", {{"ask", "never"}}}}}}}});
    auto tool = rig.connect("tool", "capture");
    // Uses send, which hands back the request's id at once; call would wait here for a reply that
    // cannot come before the merge further down.
    const auto id = tool->send(wire::screen_capture::op::shareableContent);
    rig.serve(std::chrono::milliseconds(50));
    std::vector<wire::Message> arrived;
    ASSERT_TRUE(tool->receive(arrived));
    EXPECT_TRUE(arrived.empty()) << "no answer while the prompt is on screen";
    // Another request of the same client is still served meanwhile.
    EXPECT_EQ(tool->call("ping")["status"], 0);

    // Setting the permission directly has to release the request already waiting; no second
    // content request is sent.
    rig.control("world.merge", {{"patch", {{"permissions", {{"screenRecording", "granted"}}}}}});
    // A reply carries no event name.
    const auto replies = eventsDuring(rig, *tool, "", std::chrono::milliseconds(20));
    ASSERT_EQ(replies.size(), 1u);
    // The id ties the late reply to the first request. The ping sent after it was answered
    // earlier, so replies need not come in the order of the requests.
    EXPECT_EQ(replies[0].header["id"], id);
    EXPECT_EQ(replies[0].header["status"], 0);
}

// Each row makes one request go wrong; `step` returns the reply of the request that must fail.
struct RefusalCase {
    const char* name;
    // Null, or an object merged under "faults" that maps an operation to the code it should fail
    // with, as in {"startStream", -3801}.
    json faults;
    // May send preparing requests first; these must succeed, and the row checks them itself, so
    // that only the returned reply is the refusal.
    std::function<json(RigClient&)> step;
    std::int64_t status;  // a stream error's code, or the daemon's own refusal
};

// Only creates the stream, without the output and the start that startStream adds. The id stays
// JSON so that it can be put straight into the next request.
json createdStream(RigClient& tool,
                   const wire::screen_capture::StreamSettings& settings = audioSettings()) {
    const auto reply =
        tool.call(wire::screen_capture::op::createStream, wire::screen_capture::toJson(settings));
    EXPECT_EQ(reply["status"], 0) << reply.dump();
    return reply["result"][wire::screen_capture::member::id];
}

// Starts from valid settings and lets the caller spoil one field, so a refusal can be blamed on
// that field alone. Returns the whole reply, since creation is the request expected to fail.
json withSettings(RigClient& tool,
                  const std::function<void(wire::screen_capture::StreamSettings&)>& change) {
    auto settings = audioSettings();
    change(settings);
    return tool.call(wire::screen_capture::op::createStream,
                     wire::screen_capture::toJson(settings));
}

class StreamRefusalTest : public testing::TestWithParam<RefusalCase> {};

// Runs the row's step, then checks three things: the kind of refusal, that the same connection
// still answers, and that the client has no running stream left.
TEST_P(StreamRefusalTest, FailsWithTheCodeAndKeepsServing) {
    const auto& c = GetParam();
    DaemonRig rig;
    if (!c.faults.is_null()) {
        rig.control("world.merge", {{"patch", {{"faults", c.faults}}}});
    }
    auto tool = rig.connect("tool", "capture");
    const auto reply = c.step(*tool);
    // There are two kinds of refusal. A malformed request or an unknown stream is reported as the
    // reply's own status, while an error of the stream service is checked with its domain and code
    // by expectStreamError.
    if (c.status == wire::statusBadArguments) {
        EXPECT_EQ(reply["status"], c.status) << reply.dump();
    } else {
        expectStreamError(reply, c.status);
    }
    EXPECT_EQ(tool->call("ping")["status"], 0);
    // Nothing that failed runs.
    const json record = rig.record(tool->id());
    // Streams that were created but refused later may still be listed here, which is fine as long
    // as they are not running. Rows that never created a stream pass with an empty list.
    for (const auto& object : record["live"]) {
        EXPECT_FALSE(object["detail"]["running"].get<bool>()) << object.dump();
    }
}

constexpr std::int64_t badArguments = wire::statusBadArguments;

// Settings of the right shape with impossible values give a stream error, while settings of the
// wrong shape give badArguments. Faulted rows expect the scripted code back: -3802 arrives as
// SCStreamErrorFailedToStart and -3801 as SCStreamErrorUserDeclined.
INSTANTIATE_TEST_SUITE_P(
    Requests, StreamRefusalTest,
    testing::Values(
        RefusalCase{"content_faulted",
                    {{"getShareableContent", -3802}},
                    [](RigClient& client) {
                        return client.call(wire::screen_capture::op::shareableContent);
                    },
                    SCStreamErrorFailedToStart},
        RefusalCase{
            "missing_display", nullptr,
            [](RigClient& client) { return withSettings(client, [](auto& s) { s.display = 2; }); },
            SCStreamErrorNoCaptureSource},
        RefusalCase{"rate_zero", nullptr,
                    [](RigClient& client) {
                        return withSettings(client, [](auto& s) { s.sampleRate = 0; });
                    },
                    SCStreamErrorFailedToStart},
        RefusalCase{"rate_too_high", nullptr,
                    [](RigClient& client) {
                        // One above 192000, the rate that other tests here use successfully.
                        return withSettings(client, [](auto& s) { s.sampleRate = 192001; });
                    },
                    SCStreamErrorFailedToStart},
        RefusalCase{"no_channels", nullptr,
                    [](RigClient& client) {
                        return withSettings(client, [](auto& s) { s.channelCount = 0; });
                    },
                    SCStreamErrorFailedToStart},
        RefusalCase{"nine_channels", nullptr,
                    [](RigClient& client) {
                        return withSettings(client, [](auto& s) { s.channelCount = 9; });
                    },
                    SCStreamErrorFailedToStart},
        RefusalCase{"settings_of_the_wrong_shape", nullptr,
                    [](RigClient& client) {
                        // Built from valid JSON with one member of the wrong type, because
                        // StreamSettings itself could not carry text in that place.
                        auto settings = wire::screen_capture::toJson(audioSettings());
                        settings["excludedPids"] = "all";
                        return client.call(wire::screen_capture::op::createStream, settings);
                    },
                    badArguments},
        RefusalCase{"settings_missing", nullptr,
                    [](RigClient& client) {
                        return client.call(wire::screen_capture::op::createStream, json::array());
                    },
                    badArguments},
        RefusalCase{"output_faulted",
                    {{"addStreamOutput", -3802}},
                    [](RigClient& client) {
                        // The stream is created while the arguments are being built, so the fault
                        // on addStreamOutput meets a valid stream and a valid type.
                        return client.call(
                            wire::screen_capture::op::addOutput,
                            {{wire::screen_capture::member::stream, createdStream(client)},
                             {wire::screen_capture::member::type, audioOutput}});
                    },
                    SCStreamErrorFailedToStart},
        RefusalCase{"output_of_no_known_type", nullptr,
                    [](RigClient& client) {
                        return client.call(
                            wire::screen_capture::op::addOutput,
                            {{wire::screen_capture::member::stream, createdStream(client)},
                             {wire::screen_capture::member::type, 7}});
                    },
                    badArguments},
        RefusalCase{"output_type_as_text", nullptr,
                    [](RigClient& client) {
                        return client.call(
                            wire::screen_capture::op::addOutput,
                            {{wire::screen_capture::member::stream, createdStream(client)},
                             {wire::screen_capture::member::type, "audio"}});
                    },
                    badArguments},
        RefusalCase{"start_faulted",
                    {{"startStream", -3801}},
                    [](RigClient& client) {
                        return client.call(
                            wire::screen_capture::op::start,
                            {{wire::screen_capture::member::stream, createdStream(client)}});
                    },
                    SCStreamErrorUserDeclined},
        RefusalCase{
            "started_twice", nullptr,
            [](RigClient& client) {
                // No output is added: the first start is expected to succeed without one, so the
                // second fails only because the stream is already running.
                const auto id = createdStream(client);
                EXPECT_EQ(client.call(wire::screen_capture::op::start,
                                      {{wire::screen_capture::member::stream, id}})["status"],
                          0);
                const auto reply = client.call(wire::screen_capture::op::start,
                                               {{wire::screen_capture::member::stream, id}});
                // Stops the first run before returning, since the test body afterwards fails on
                // any live object that is still running. Its success also shows that the refused
                // second start left the stream running.
                EXPECT_EQ(client.call(wire::screen_capture::op::stop,
                                      {{wire::screen_capture::member::stream, id}})["status"],
                          0);
                return reply;
            },
            SCStreamErrorAttemptToStartStreamState},
        RefusalCase{"stopped_before_start", nullptr,
                    [](RigClient& client) {
                        return client.call(
                            wire::screen_capture::op::stop,
                            {{wire::screen_capture::member::stream, createdStream(client)}});
                    },
                    SCStreamErrorAttemptToStopStreamState},
        RefusalCase{"stopped_twice", nullptr,
                    [](RigClient& client) {
                        // The first stop has to succeed, otherwise the second would not be acting
                        // on a stopped stream.
                        const auto id = startStream(client, audioSettings());
                        EXPECT_EQ(
                            client.call(wire::screen_capture::op::stop,
                                        {{wire::screen_capture::member::stream, id}})["status"],
                            0);
                        return client.call(wire::screen_capture::op::stop,
                                           {{wire::screen_capture::member::stream, id}});
                    },
                    SCStreamErrorAttemptToStopStreamState},
        RefusalCase{"unknown_stream", nullptr,
                    [](RigClient& client) {
                        // This client has created no stream, so the number has the right type but
                        // names nothing.
                        return client.call(wire::screen_capture::op::start,
                                           {{wire::screen_capture::member::stream, 5}});
                    },
                    badArguments},
        RefusalCase{"stream_id_as_text", nullptr,
                    [](RigClient& client) {
                        return client.call(wire::screen_capture::op::destroyStream,
                                           {{wire::screen_capture::member::stream, "1"}});
                    },
                    badArguments}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// Both clients share one rig, and other uses an id that is valid for owner. The expected status is
// the same as for an id that does not exist, so a client cannot tell a foreign stream from an
// unknown one.
TEST(StreamOwnership, AClientReachesOnlyItsOwnStreams) {
    DaemonRig rig;
    auto owner = rig.connect("tool", "owner");
    auto other = rig.connect("tool", "other");
    const auto id = startStream(*owner, audioSettings());
    EXPECT_EQ(other->call(wire::screen_capture::op::stop,
                          {{wire::screen_capture::member::stream, id}})["status"],
              wire::statusBadArguments);
    EXPECT_EQ(other->call(wire::screen_capture::op::destroyStream,
                          {{wire::screen_capture::member::stream, id}})["status"],
              wire::statusBadArguments);
    EXPECT_FALSE(awaitEvents(rig, *owner, wire::screen_capture::event::sample, 1).empty());
}

// With withhold set, the stop itself still succeeds with status 0; only the confirmed member of
// its result turns false.
struct StopCase {
    const char* name;
    bool withhold;
};

class StreamStopTest : public testing::TestWithParam<StopCase> {};

TEST_P(StreamStopTest, StopsDeliveryConfirmedUnlessTheWorldWithholdsIt) {
    const auto& c = GetParam();
    DaemonRig rig;
    rig.control("world.merge",
                {{"patch", {{"faults", {{"withholdStopConfirmation", c.withhold}}}}}});
    auto tool = rig.connect("tool", "capture");
    const auto id = startStream(*tool, audioSettings(192000, 1));
    // Waits until a buffer has arrived before stopping. Without this the silence checked later
    // could come from a stream that had never begun to deliver.
    ASSERT_FALSE(awaitEvents(rig, *tool, wire::screen_capture::event::sample, 1).empty());
    const auto reply =
        tool->call(wire::screen_capture::op::stop, {{wire::screen_capture::member::stream, id}});
    ASSERT_EQ(reply["status"], 0) << reply.dump();
    EXPECT_EQ(reply["result"][wire::screen_capture::member::confirmed], !c.withhold);
    // What was sent before the reply came with it; nothing comes after.
    std::vector<wire::Message> before;
    tool->receive(before);
    EXPECT_TRUE(
        eventsDuring(rig, *tool, wire::screen_capture::event::sample, std::chrono::milliseconds(40))
            .empty());
    // A stopped stream starts again.
    EXPECT_EQ(tool->call(wire::screen_capture::op::start,
                         {{wire::screen_capture::member::stream, id}})["status"],
              0);
    // No output is added again, so the one added by startStream has to survive the stop for this
    // buffer to arrive.
    EXPECT_FALSE(awaitEvents(rig, *tool, wire::screen_capture::event::sample, 1).empty());
}

INSTANTIATE_TEST_SUITE_P(Confirmations, StreamStopTest,
                         testing::Values(StopCase{"confirmed", false}, StopCase{"withheld", true}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// Runs two streams side by side, each missing one of the two conditions: the first captures audio
// but has no audio output, the second has the audio output but does not capture audio. A sample
// event from either one fails the test.
TEST(StreamOutputs, OnlyAnAudioOutputOfAStreamThatCapturesAudioGetsBuffers) {
    DaemonRig rig;
    auto tool = rig.connect("tool", "capture");
    // Uses createdStream because startStream would add the audio output that this stream must
    // lack.
    auto screenOnly = createdStream(*tool, audioSettings(192000, 1));
    EXPECT_EQ(tool->call(wire::screen_capture::op::addOutput,
                         {{wire::screen_capture::member::stream, screenOnly},
                          {wire::screen_capture::member::type, 0}})["status"],
              0);
    EXPECT_EQ(tool->call(wire::screen_capture::op::start,
                         {{wire::screen_capture::member::stream, screenOnly}})["status"],
              0);
    auto settings = audioSettings(192000, 1);
    // Must be changed before startStream, which sends the settings when it creates the stream.
    settings.capturesAudio = false;
    startStream(*tool, settings);
    EXPECT_TRUE(
        eventsDuring(rig, *tool, wire::screen_capture::event::sample, std::chrono::milliseconds(40))
            .empty());
}

}  // namespace
}  // namespace sim_test
