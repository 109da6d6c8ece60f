// Cycles lost on purpose, so that a client's handling of lost audio can be tested without
// load: drop-io loses the next N IO cycles of a device, drop-stream-buffers the next N buffers
// of a stream. Their time passes all the same, so the client sees a hole of exactly N cycles
// in the time stamps, and the inspection counts them. Wrong arguments are refused with a
// reason, and nothing changes.
#include "screen_capture_rig.h"
#include "wire/control_protocol.h"
#include "wire/core_audio_protocol.h"
#include "wire/protocol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace sim_test {
namespace {

using nlohmann::json;
namespace ca = sim::wire::ca;

json action(RigClient& control, const std::string& name, json args) {
    return control.call(sim::wire::control::doAction,
                        {{"action", name}, {"args", std::move(args)}});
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
    auto before = awaitEvents(rig, *tool, ca::event::io, 3);
    const auto reply = action(*control, "drop-io", {{"cycles", 7}});
    ASSERT_EQ(reply["status"], 0) << reply.dump();
    EXPECT_EQ(reply["result"]["devices"], json::array({chain.device}));
    // The last cycle before the drop, and the ones after it.
    auto cycles = awaitEvents(rig, *tool, ca::event::io, 10);
    cycles.insert(cycles.begin(), std::move(before.back()));

    Holes bySampleTime;
    Holes byHostTime;
    for (const auto& message : cycles) {
        const auto cycle = ca::ioCycleFromJson(message.header);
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
    auto before = awaitEvents(rig, *tool, sc::event::sample, 2);
    const auto reply =
        action(*control, "drop-stream-buffers", {{"buffers", 3}, {"stream", stream}});
    ASSERT_EQ(reply["status"], 0) << reply.dump();
    EXPECT_EQ(reply["result"]["streams"], json::array({stream}));
    auto buffers = awaitEvents(rig, *tool, sc::event::sample, 4);
    buffers.insert(buffers.begin(), std::move(before.back()));

    Holes byPresentationTime;
    for (const auto& message : buffers) {
        const auto buffer = sc::sampleBufferFromJson(message.header, message.body.size());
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
    awaitEvents(rig, *tool, sc::event::sample, 2);
    const json record = rig.record(tool->id());
    EXPECT_EQ(liveDetail(record, chain.device)["droppedByFault"], 0);
    EXPECT_EQ(liveDetail(record, stream)["droppedByFault"], 0);
}

constexpr std::int32_t badArguments = sim::wire::statusBadArguments;
constexpr std::int32_t rejected = sim::wire::statusRejected;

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

}  // namespace
}  // namespace sim_test
