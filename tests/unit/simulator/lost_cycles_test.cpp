// Cycles lost on purpose, so that a client's handling of lost audio can be tested without
// load: drop-io loses the next N IO cycles of a device, drop-stream-buffers the next N buffers
// of a stream. Their time passes all the same, so the client sees a hole of exactly N cycles
// in the time stamps, and the inspection counts them. Wrong arguments are refused with a
// reason, and nothing changes; so are numbers past the type they are read as, wherever a client
// writes them, rather than wrapped onto another device, process or count.
#include "screen_capture_rig.h"
#include "wire/control_protocol.h"
#include "wire/core_audio_protocol.h"
#include "wire/protocol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace sim_test {
namespace {

using nlohmann::json;

json action(RigClient& control, const std::string& name, json args) {
    return control.call(wire::control::doAction, {{"action", name}, {"args", std::move(args)}});
}

// The detail that one inspection `record` of a client shows of one of its live objects.
json liveDetail(const json& record, std::uint32_t id) {
    for (const auto& object : record["live"]) {
        if (object["id"] == id) {
            return object["detail"];
        }
    }
    ADD_FAILURE() << "no live object " << id << " in " << record.dump();
    return json::object();
}

// The position of each delivery, in cycles, from its own stamp; and the holes between them.
struct Holes {
    std::vector<double> positions;
    double missing() const {
        double total = 0;
        for (std::size_t i = 1; i < positions.size(); ++i) {
            total += positions[i] - positions[i - 1] - 1;
        }
        return total;
    }
};

TEST(LostCyclesTest, DropIoLeavesAHoleOfExactlyThatManyCyclesInTheStamps) {
    DaemonRig rig;
    auto tool = rig.connect("tool", "capture");
    auto control = rig.connect("control", "test");
    const IoChain chain = startIo(*tool, "lost-io");
    auto before = awaitEvents(rig, *tool, wire::core_audio::event::io, 3);
    const auto reply = action(*control, "drop-io", {{"cycles", 7}});
    ASSERT_EQ(reply["status"], 0) << reply.dump();
    EXPECT_EQ(reply["result"]["devices"], json::array({chain.device}));
    // The last cycle before the drop, and the ones after it.
    auto cycles = awaitEvents(rig, *tool, wire::core_audio::event::io, 10);
    cycles.insert(cycles.begin(), std::move(before.back()));

    Holes bySampleTime;
    Holes byHostTime;
    for (const auto& message : cycles) {
        const auto cycle = wire::core_audio::ioCycleFromJson(message.header);
        const double period = cycle.frames / cycle.sampleRate;
        bySampleTime.positions.push_back(cycle.inputSampleTime / cycle.frames);
        // The world's timebase is 1/1: host ticks are nanoseconds.
        byHostTime.positions.push_back(static_cast<double>(cycle.inputHostTime) / 1e9 / period);
    }
    EXPECT_EQ(bySampleTime.missing(), 7);
    EXPECT_NEAR(byHostTime.missing(), 7, 0.01);
    // Both counters from one inspection: the clock goes on between two of them.
    const json record = rig.record(tool->id());
    const json detail = liveDetail(record, chain.device);
    EXPECT_EQ(detail["droppedByFault"], 7);
    EXPECT_EQ(detail["cycles"].get<std::uint64_t>(),
              liveDetail(record, chain.procs[0])["cyclesSent"].get<std::uint64_t>() + 7);
}

TEST(LostCyclesTest, DropStreamBuffersMakesThePresentationTimesJumpByThatMany) {
    DaemonRig rig;
    auto tool = rig.connect("tool", "capture");
    auto control = rig.connect("control", "test");
    const auto stream = startStream(*tool, audioSettings(16000));
    auto before = awaitEvents(rig, *tool, wire::screen_capture::event::sample, 2);
    const auto reply =
        action(*control, "drop-stream-buffers", {{"buffers", 3}, {"stream", stream}});
    ASSERT_EQ(reply["status"], 0) << reply.dump();
    EXPECT_EQ(reply["result"]["streams"], json::array({stream}));
    auto buffers = awaitEvents(rig, *tool, wire::screen_capture::event::sample, 4);
    buffers.insert(buffers.begin(), std::move(before.back()));

    Holes byPresentationTime;
    for (const auto& message : buffers) {
        const auto buffer =
            wire::screen_capture::sampleBufferFromJson(message.header, message.body.size());
        ASSERT_TRUE(buffer);
        const double seconds = static_cast<double>(buffer->ptsValue) / buffer->ptsTimescale;
        byPresentationTime.positions.push_back(seconds / (1024.0 / 16000.0));
    }
    EXPECT_NEAR(byPresentationTime.missing(), 3, 0.01);
    const json detail = liveDetail(rig.record(tool->id()), stream);
    EXPECT_EQ(detail["droppedByFault"], 3);
    EXPECT_EQ(detail["cycles"].get<std::uint64_t>(),
              detail["buffersSent"].get<std::uint64_t>() + 3);
}

struct RefusedCase {
    const char* name;
    const char* action;
    json args;
    std::int32_t status;
};

class LostCyclesRefusalTest : public testing::TestWithParam<RefusedCase> {};

TEST_P(LostCyclesRefusalTest, RefusesWithAReasonAndDropsNothing) {
    const auto& c = GetParam();
    DaemonRig rig;
    auto tool = rig.connect("tool", "capture");
    auto control = rig.connect("control", "test");
    const IoChain chain = startIo(*tool, "refused");
    const auto stream = startStream(*tool, audioSettings(16000));
    const auto reply = action(*control, c.action, c.args);
    EXPECT_EQ(reply["status"], c.status) << reply.dump();
    EXPECT_TRUE(reply["result"]["error"].is_string()) << reply.dump();
    awaitEvents(rig, *tool, wire::screen_capture::event::sample, 2);
    const json record = rig.record(tool->id());
    EXPECT_EQ(liveDetail(record, chain.device)["droppedByFault"], 0);
    EXPECT_EQ(liveDetail(record, stream)["droppedByFault"], 0);
}

constexpr std::int32_t badArguments = wire::statusBadArguments;
constexpr std::int32_t rejected = wire::statusRejected;

INSTANTIATE_TEST_SUITE_P(
    Arguments, LostCyclesRefusalTest,
    testing::Values(
        RefusedCase{"io_without_cycles", "drop-io", json::object(), badArguments},
        RefusedCase{"io_not_an_object", "drop-io", json::array({3}), badArguments},
        RefusedCase{"io_zero_cycles", "drop-io", {{"cycles", 0}}, badArguments},
        RefusedCase{"io_negative_cycles", "drop-io", {{"cycles", -2}}, badArguments},
        RefusedCase{"io_fractional_cycles", "drop-io", {{"cycles", 1.5}}, badArguments},
        RefusedCase{"io_cycles_as_text", "drop-io", {{"cycles", "3"}}, badArguments},
        RefusedCase{"io_cycles_past_32_bits", "drop-io", {{"cycles", 1LL << 32}}, badArguments},
        RefusedCase{"io_device_as_text", "drop-io", {{"cycles", 1}, {"device", "x"}}, badArguments},
        RefusedCase{"io_unknown_device", "drop-io", {{"cycles", 1}, {"device", 4000}}, rejected},
        RefusedCase{"stream_without_buffers", "drop-stream-buffers", json::object(), badArguments},
        RefusedCase{"stream_zero_buffers", "drop-stream-buffers", {{"buffers", 0}}, badArguments},
        RefusedCase{
            "stream_boolean_buffers", "drop-stream-buffers", {{"buffers", true}}, badArguments},
        RefusedCase{"stream_id_negative",
                    "drop-stream-buffers",
                    {{"buffers", 1}, {"stream", -1}},
                    badArguments},
        RefusedCase{
            "stream_unknown", "drop-stream-buffers", {{"buffers", 1}, {"stream", 5}}, rejected}),
    [](const auto& test) { return std::string(test.param.name); });

// A number that a plain conversion would wrap onto a value in range (2^32 + 5 read as a 32-bit
// pid is 5, -1 read as an unsigned id is 2^32 - 1) or take from a double no integer holds
// (1e300), written by a client into a world merge, an action's arguments or a request. Each is
// refused with the key named, and nothing changes: not the world, not the device whose id the
// number would wrap to, not the client's objects.
TEST(LostCyclesTest, NumbersPastTheirTypeAreRefusedRatherThanWrapped) {
    DaemonRig rig;
    auto tool = rig.connect("tool", "capture");
    auto control = rig.connect("control", "test");
    rig.control(wire::control::worldMerge,
                {{"patch",
                  {{"processes", {{{"pid", 5}}}},
                   {"applications", {{{"pid", 5}, {"bundleId", "com.example.five"}}}}}}});
    const IoChain chain = startIo(*tool, "wide");
    const json world = rig.control(wire::control::worldShow);
    const std::size_t liveObjects = rig.record(tool->id())["live"].size();

    constexpr std::uint64_t past32Bits = std::uint64_t{1} << 32;
    constexpr std::uint64_t largest64 = std::numeric_limits<std::uint64_t>::max();
    const json huge = 1e300;
    auto merge = [](json patch) { return json{{"patch", std::move(patch)}}; };
    auto act = [](const char* name, json args) {
        return json{{"action", name}, {"args", std::move(args)}};
    };
    auto tapMuting = [](json muteBehavior) {
        wire::core_audio::TapDescription description;
        description.uuid = "wide-mute";
        json fields = wire::core_audio::toJson(description);
        fields["muteBehavior"] = std::move(muteBehavior);
        return json{{wire::core_audio::member::description, std::move(fields)}};
    };
    const char* merges = wire::control::worldMerge;
    const char* actions = wire::control::doAction;
    struct WideCase {
        const char* name;
        RigClient& client;
        const char* op;
        json args;
        const char* mentions;
    };
    const std::vector<WideCase> cases = {
        {"process_pid_past_32_bits", *control, merges,
         merge({{"processes", {{{"pid", past32Bits + 5}}}}}), "processes[0]"},
        {"application_pid_of_64_bits", *control, merges,
         merge({{"applications", {{{"pid", largest64}}}}}), "applications[0]"},
        {"timebase_past_32_bits", *control, merges,
         merge({{"hostTimebase", {{"numer", past32Bits + 1}, {"denom", 1}}}}), "hostTimebase"},
        {"sound_channel_past_32_bits", *control, merges,
         merge({{"processes",
                 {{{"pid", 5},
                   {"sound", {{"noise", 0.1}, {"channels", json::array({past32Bits})}}}}}}}),
         "channels"},
        {"frames_per_cycle_past_32_bits", *control, merges,
         merge({{"io", {{"framesPerCycle", past32Bits + 512}}}}), "framesPerCycle"},
        {"display_id_past_32_bits", *control, merges,
         merge({{"displays", {{{"id", past32Bits + 1}, {"width", 640}, {"height", 480}}}}}),
         "displays[0]"},
        {"device_channels_past_32_bits", *control, merges,
         merge({{"outputDevices",
                 {{{"uid", "Usb"}, {"sampleRate", 44100}, {"channels", past32Bits + 2}}}}}),
         "channels"},
        {"prompt_delay_of_1e300", *control, merges,
         merge({{"permissions", {{"systemAudio", {{"ask", "allow"}, {"afterMs", huge}}}}}}),
         "afterMs"},
        {"switch_time_of_1e300", *control, merges, merge({{"field", {{"profileSwitchMs", huge}}}}),
         "profileSwitchMs"},
        {"fault_status_past_32_bits", *control, merges,
         merge({{"faults", {{"createProcessTap", past32Bits + 1}}}}), "createProcessTap"},
        {"killed_device_past_32_bits", *control, actions,
         act("kill-aggregate", {{"device", past32Bits + chain.device}}), "device"},
        {"stalled_device_past_32_bits", *control, actions,
         act("stall-io", {{"device", past32Bits + chain.device}}), "device"},
        {"resumed_device_negative", *control, actions, act("resume-io", {{"device", -1}}),
         "device"},
        {"dropped_device_negative", *control, actions,
         act("drop-io", {{"cycles", 1}, {"device", -1}}), "device"},
        {"cycles_negative", *control, actions, act("drop-io", {{"cycles", -1}}), "cycles"},
        {"cycles_of_1e300", *control, actions, act("drop-io", {{"cycles", huge}}), "cycles"},
        {"sleep_of_1e300", *control, actions, act("sleep", {{"ms", huge}}), "\"ms\""},
        {"removed_pid_past_32_bits", *control, actions,
         act("remove-process", {{"pid", past32Bits + 5}}), "pid"},
        {"stop_code_past_32_bits", *control, actions, act("stop-stream", {{"code", past32Bits}}),
         "code"},
        {"buffers_of_64_bits", *control, actions,
         act("drop-stream-buffers", {{"buffers", largest64}}), "buffers"},
        {"mute_behavior_of_64_bits", *tool, wire::core_audio::op::createTap, tapMuting(largest64),
         "muteBehavior"},
        {"mute_behavior_of_1e300", *tool, wire::core_audio::op::createTap, tapMuting(huge),
         "muteBehavior"},
        {"mute_behavior_fractional", *tool, wire::core_audio::op::createTap, tapMuting(1.5),
         "muteBehavior"},
        // The largest 64-bit integer is 2^63 as a double, but 2^63 is no 64-bit integer.
        {"mute_behavior_of_2_to_the_63_as_a_double", *tool, wire::core_audio::op::createTap,
         tapMuting(std::ldexp(1.0, 63)), "muteBehavior"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const json reply = c.client.call(c.op, c.args);
        EXPECT_NE(reply["status"], 0) << reply.dump();
        EXPECT_NE(reply["result"].value("error", std::string()).find(c.mentions), std::string::npos)
            << reply.dump();
        EXPECT_EQ(rig.control(wire::control::worldShow), world);
        const json record = rig.record(tool->id());
        EXPECT_EQ(record["live"].size(), liveObjects);
        const json device = liveDetail(record, chain.device);
        EXPECT_EQ(device["alive"], true);
        EXPECT_EQ(device["running"], true);
        EXPECT_EQ(device["droppedByFault"], 0);
    }
}

}  // namespace
}  // namespace sim_test
