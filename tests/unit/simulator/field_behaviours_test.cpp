// What a real Mac does that a kind simulation would not, each asked for by the world or an
// action and seen by a client that speaks to the audio server directly: a Bluetooth headset
// that switches to its call profile when a microphone opens (its IO at the new rate at once,
// what it reads only after the switch, the tap's format following or not), a tap made during
// the switch that hears nothing, a silent denial, a read-only tap description, an audio server
// that restarts under its clients, sleep, and output devices that come and go.
#include "screen_capture_rig.h"
#include "wire/control_protocol.h"
#include "wire/core_audio_protocol.h"
#include "wire/protocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

namespace sim_test {
namespace {

using namespace coreaudio;
using nlohmann::json;
namespace control = wire::control;

// Global scope and element 0 serve for all the properties these tests address.
json addressOf(std::uint32_t object, std::uint32_t selector) {
    return wire::core_audio::toJson(
        wire::core_audio::PropertyAddress{object, selector, kAudioObjectPropertyScopeGlobal, 0});
}

// The status is left unchecked here, because several tests expect a read to be refused.
RigClient::Reply read(RigClient& client, std::uint32_t object, std::uint32_t selector) {
    return client.callForBody(wire::core_audio::op::get, addressOf(object, selector));
}

// Copies the reply's raw bytes into a T, which must therefore be trivially copyable. A wrong size
// fails the test, but the copy is still cut to the shorter of the two, so a short body leaves the
// rest of the value zero and a long one cannot overrun it.
template <typename T>
T valueOf(const RigClient::Reply& reply) {
    T value{};
    EXPECT_EQ(reply.status, 0) << reply.result.dump();
    EXPECT_EQ(reply.body.size(), sizeof value);
    std::memcpy(&value, reply.body.data(), std::min(reply.body.size(), sizeof value));
    return value;
}

double nominalRate(RigClient& client, std::uint32_t device) {
    return valueOf<double>(read(client, device, kAudioDevicePropertyNominalSampleRate));
}

// A tap's rate is read out of its stream format, while a device has a property for it.
double tapRate(RigClient& client, std::uint32_t tap) {
    return valueOf<AudioStreamBasicDescription>(read(client, tap, kAudioTapPropertyFormat))
        .mSampleRate;
}

std::vector<std::uint32_t> idList(RigClient& client, std::uint32_t selector) {
    const auto reply = read(client, kAudioObjectSystemObject, selector);
    EXPECT_EQ(reply.status, 0);
    // The body is a packed array of 32-bit ids, so its size gives the count: 12 bytes are three
    // ids, and an empty body is an empty list.
    std::vector<std::uint32_t> ids(reply.body.size() / sizeof(std::uint32_t));
    std::memcpy(ids.data(), reply.body.data(), ids.size() * sizeof(std::uint32_t));
    return ids;
}

std::uint32_t defaultOutput(RigClient& client) {
    return valueOf<std::uint32_t>(
        read(client, kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice));
}

// Registers a listener whose change events carry `target`; fails the test on refusal.
void listen(RigClient& client, std::uint32_t object, std::uint32_t selector, std::uint64_t target) {
    json args = addressOf(object, selector);
    // The daemon repeats this number in the change events, and changesFor() counts by it, so
    // listeners on one client need different targets to be told apart.
    args[wire::core_audio::member::target] = target;
    const auto reply = client.call(wire::core_audio::op::addListener, args);
    EXPECT_EQ(reply["status"], 0) << reply.dump();
}

// Goes through the rig's control client, which fails the test on any status but 0. A test that
// expects a refusal has to send the request from a client of its own.
json action(DaemonRig& rig, const std::string& name, json args = json::object()) {
    return rig.control(control::doAction, {{"action", name}, {"args", std::move(args)}});
}

void merge(DaemonRig& rig, json patch) {
    rig.control(control::worldMerge, {{"patch", std::move(patch)}});
}

// Change events with `target` among `events`.
std::size_t changesFor(const std::vector<wire::Message>& events, std::uint64_t target) {
    return static_cast<std::size_t>(
        std::count_if(events.begin(), events.end(), [target](const auto& message) {
            // An event without a target counts as 0, so 0 cannot serve as a listener's target; the
            // tests use numbers from 201 up.
            return message.header.value("event", "") == wire::core_audio::event::changed &&
                   message.header.value(wire::core_audio::member::target, std::uint64_t{0}) ==
                       target;
        }));
}

// Everything that reaches the client while the rig serves.
std::vector<wire::Message> arrivals(DaemonRig& rig, RigClient& client,
                                    std::chrono::milliseconds duration) {
    // What comes back can also include events from before this call: those still in the socket and
    // those set aside while the client waited for a reply. Checks that read properties between two
    // windows rely on this to keep counting changes.
    rig.serve(duration);
    std::vector<wire::Message> arrived;
    client.receive(arrived);
    return arrived;
}

// Reads the headers alone, for rates and time stamps; the samples are in the message bodies, which
// peakOf() looks at.
std::vector<wire::core_audio::IoCycle> cyclesIn(const std::vector<wire::Message>& messages) {
    std::vector<wire::core_audio::IoCycle> cycles;
    for (const auto& message : messages) {
        if (message.header.value("event", "") == wire::core_audio::event::io) {
            cycles.push_back(wire::core_audio::ioCycleFromJson(message.header));
        }
    }
    return cycles;
}

// The largest absolute sample over all the messages. It is also 0 for an empty list, so a test for
// silence must make sure that cycles arrived.
double peakOf(const std::vector<wire::Message>& cycles) {
    float peak = 0;
    for (const auto& message : cycles) {
        std::vector<float> samples(message.body.size() / sizeof(float));
        std::memcpy(samples.data(), message.body.data(), samples.size() * sizeof(float));
        for (const float sample : samples) {
            peak = std::max(peak, std::fabs(sample));
        }
    }
    return peak;
}

// The two rates differ by a factor of two, so a rate read anywhere shows which profile it belongs
// to.
const json headset = {{"uid", "Headset"},
                      {"kind", "bluetooth"},
                      {"sampleRate", 48000},
                      {"callSampleRate", 24000},
                      {"name", "AirPods Pro"}};
// The level of 0.5 is the peak that the tests expect from a tap that hears this process.
const json music = {
    {"pid", 4242}, {"runningOutput", true}, {"sound", {{"tone", 1000}, {"level", 0.5}}}};

// Kept clear of the IO procs' targets, which startIo() counts up from 100 by default.
constexpr std::uint64_t aggregateRateTarget = 201;
constexpr std::uint64_t outputRateTarget = 202;
constexpr std::uint64_t tapFormatTarget = 203;

struct SwitchCase {
    const char* name;
    bool tapFollows;
    double tapRateAfterSwitch;
};

class BluetoothProfileTest : public testing::TestWithParam<SwitchCase> {};

// The switch takes 300 ms. The first window of 150 ms ends inside it and the second, of 400 ms,
// ends well past it, so the same properties are read once before and once after the change. The
// reads between the windows use up part of the switch, so lengthening the first window or adding
// slow calls there could push them past its end.
TEST_P(BluetoothProfileTest, IoTakesTheCallRateAtOnceAndWhatIsReadFollowsAfterTheSwitch) {
    const auto& c = GetParam();
    DaemonRig rig;
    merge(rig, {{"outputDevices", {headset}},
                {"defaultOutput", "Headset"},
                {"processes", {music}},
                {"field", {{"tapFormatFollowsDevice", c.tapFollows}, {"profileSwitchMs", 300}}}});
    auto tool = rig.connect("tool", "capture");
    const IoChain chain = startIo(*tool, "bluetooth");
    const std::uint32_t output = defaultOutput(*tool);
    // All three listeners are in place before the switch, so the counts below cover the whole of
    // it.
    listen(*tool, chain.device, kAudioDevicePropertyNominalSampleRate, aggregateRateTarget);
    listen(*tool, output, kAudioDevicePropertyNominalSampleRate, outputRateTarget);
    listen(*tool, chain.tap, kAudioTapPropertyFormat, tapFormatTarget);
    // IO must already run at the old rate, so that the call changes the rate of a running device
    // and not the one it starts with.
    awaitEvents(rig, *tool, wire::core_audio::event::io, 2);

    // A call starts: an application opens the microphone.
    action(rig, "add-process", {{"pid", 5151}, {"runningInput", true}});
    auto during = arrivals(rig, *tool, std::chrono::milliseconds(150));
    const auto fast = cyclesIn(during);
    ASSERT_FALSE(fast.empty());
    // The last cycle is the one to look at: earlier ones in the window may date from before the
    // microphone opened.
    EXPECT_EQ(fast.back().sampleRate, 24000) << "IO follows the device at once";
    EXPECT_EQ(nominalRate(*tool, chain.device), 48000)
        << "while the device still reads its old rate";
    EXPECT_EQ(nominalRate(*tool, output), 48000);
    EXPECT_EQ(tapRate(*tool, chain.tap), 48000);
    // No change is announced as long as the old rate is what a client would read.
    EXPECT_EQ(changesFor(during, aggregateRateTarget), 0U);

    auto after = arrivals(rig, *tool, std::chrono::milliseconds(400));
    // One event for each rate that changed, and none for a tap that keeps its format: a client
    // listening to such a tap hears nothing of the switch.
    EXPECT_EQ(changesFor(after, aggregateRateTarget), 1U);
    EXPECT_EQ(changesFor(after, outputRateTarget), 1U);
    EXPECT_EQ(changesFor(after, tapFormatTarget), c.tapFollows ? 1U : 0U);
    EXPECT_EQ(nominalRate(*tool, chain.device), 24000);
    EXPECT_EQ(nominalRate(*tool, output), 24000);
    EXPECT_EQ(tapRate(*tool, chain.tap), c.tapRateAfterSwitch);
    // The default device is the same object all along: no device change to notice.
    EXPECT_EQ(defaultOutput(*tool), output);

    // The call ends: back to the music profile.
    action(rig, "set-process", {{"pid", 5151}, {"runningInput", false}});
    // The way back takes 300 ms as well, so 500 ms covers it.
    auto back = arrivals(rig, *tool, std::chrono::milliseconds(500));
    EXPECT_EQ(cyclesIn(back).back().sampleRate, 48000);
    EXPECT_EQ(nominalRate(*tool, chain.device), 48000);
    // Holds in both rows: a tap that followed the device has returned to 48000, and one that did
    // not was there all along.
    EXPECT_EQ(tapRate(*tool, chain.tap), 48000);

    // One switch into the call and one out of it; the first entry is the one into the call, hence
    // 24000.
    const json devices = rig.control(control::inspect)["audioServer"];
    EXPECT_EQ(devices["profileSwitchCount"], 2);
    EXPECT_EQ(devices["profileSwitches"][0]["toRate"], 24000);
}

INSTANTIATE_TEST_SUITE_P(TapFormat, BluetoothProfileTest,
                         testing::Values(SwitchCase{"follows_the_device", true, 24000},
                                         SwitchCase{"keeps_its_creation_rate", false, 48000}),
                         [](const auto& test) { return std::string(test.param.name); });

// A plain test beside the parameterised ones: it takes no parameter and so runs once. Two chains
// are built the same way, one inside the switch and one after it, so the moment of creation is
// what sets them apart.
TEST(BluetoothProfileTest, ATapMadeDuringTheSwitchHearsZerosForItsWholeLife) {
    DaemonRig rig;
    merge(rig, {{"outputDevices", {headset}},
                {"defaultOutput", "Headset"},
                {"processes", {music}},
                {"field", {{"silentTapDuringSwitch", true}, {"profileSwitchMs", 400}}}});
    auto tool = rig.connect("tool", "capture");
    action(rig, "switch-bluetooth-profile", {{"profile", "call"}});
    // All of startIo()'s calls have to be done within the 400 ms of the switch for this tap to
    // count as made during it.
    const IoChain during = startIo(*tool, "during", 1, /*firstTarget=*/100);
    // The 450 ms begin after the first chain is up, so the 400 ms switch ends with time to spare.
    rig.serve(std::chrono::milliseconds(450));  // the switch is over
    const IoChain after = startIo(*tool, "after", 1, /*firstTarget=*/110);
    std::vector<wire::Message> duringCycles;
    std::vector<wire::Message> afterCycles;
    // Both devices send their cycles over the one connection, so the target sorts them: 100 for
    // the first chain, 110 for the second.
    for (auto& message : awaitEvents(rig, *tool, wire::core_audio::event::io, 30)) {
        const auto target =
            message.header.value(wire::core_audio::member::target, std::uint64_t{0});
        (target == 100 ? duringCycles : afterCycles).push_back(std::move(message));
    }
    // Without these checks an empty list would pass as silence, since its peak is 0.
    ASSERT_FALSE(duringCycles.empty());
    ASSERT_FALSE(afterCycles.empty());
    EXPECT_EQ(peakOf(duringCycles), 0.0);
    EXPECT_NEAR(peakOf(afterCycles), 0.5, 0.01) << "a tap made once the switch is over hears";
    const json record = rig.record(tool->id());
    for (const auto& object : record["live"]) {
        if (object["id"] == during.tap || object["id"] == after.tap) {
            // The comparison is itself the expected value: true for the tap made during the
            // switch, false for the later one. The devices and procs in the record are passed
            // over.
            EXPECT_EQ(object["detail"].value("silentForLife", false), object["id"] == during.tap);
        }
    }
}

TEST(FieldBehavioursTest, SilentDenialLetsEveryCallSucceedAndTheTapHearsExactZeros) {
    DaemonRig rig;
    merge(rig, {{"processes", {music}}, {"permissions", {{"systemAudio", "deniedSilently"}}}});
    auto tool = rig.connect("tool", "capture");
    const IoChain chain = startIo(*tool, "denied");
    const auto description = read(*tool, chain.tap, kAudioTapPropertyDescription);
    EXPECT_EQ(description.status, 0);
    json write = addressOf(chain.tap, kAudioTapPropertyDescription);
    // The size sent is that of an object reference, while the description travels as JSON beside
    // it.
    write[wire::core_audio::member::size] = kObjectReferenceSize;
    // Writes back just what was read, so a success here shows that the denial does not surface
    // even on a write.
    write[wire::core_audio::member::description] =
        description.result.at(wire::core_audio::member::description);
    EXPECT_EQ(tool->call(wire::core_audio::op::set, write)["status"], 0);
    const auto cycles = awaitEvents(rig, *tool, wire::core_audio::event::io, 10);
    // Compared for equality and not nearness, because a silent denial gives exact zeros and not
    // merely quiet sound.
    EXPECT_EQ(peakOf(cycles), 0.0);

    // The same Mac with the permission granted hears the music: the zeros were the denial's.
    merge(rig, {{"permissions", {{"systemAudio", "granted"}}}});
    // Cycles filled under the denial may still be on their way. They are served and thrown away,
    // so that the peak below is taken from later ones.
    rig.serve(std::chrono::milliseconds(30));
    std::vector<wire::Message> stale;
    tool->receive(stale);
    EXPECT_NEAR(peakOf(awaitEvents(rig, *tool, wire::core_audio::event::io, 5)), 0.5, 0.01);
}

TEST(FieldBehavioursTest, AReadOnlyTapDescriptionRefusesTheWriteWithThePermissionsError) {
    DaemonRig rig;
    merge(rig, {{"field", {{"readOnlyTapDescription", true}}}});
    auto tool = rig.connect("tool", "capture");
    const IoChain chain = startIo(*tool, "read-only");
    const auto before = read(*tool, chain.tap, kAudioTapPropertyDescription);
    ASSERT_EQ(before.status, 0);
    json changed = before.result.at(wire::core_audio::member::description);
    // The write has to ask for something different from what was read; otherwise the comparison
    // after the refusal would prove nothing.
    changed["processes"] = json::array({4242});
    json write = addressOf(chain.tap, kAudioTapPropertyDescription);
    write[wire::core_audio::member::size] = kObjectReferenceSize;
    write[wire::core_audio::member::description] = changed;
    EXPECT_EQ(tool->call(wire::core_audio::op::set, write)["status"], kAudioDevicePermissionsError);
    // The whole result is compared, so a partly applied change would show as well.
    EXPECT_EQ(read(*tool, chain.tap, kAudioTapPropertyDescription).result, before.result)
        << "the refused change never took effect";
}

TEST(FieldBehavioursTest, ARestartLosesEveryObjectAndTellsItsListenersOnce) {
    DaemonRig rig;
    merge(rig, {{"processes", {music}}});
    auto tool = rig.connect("tool", "capture");
    auto bystander = rig.connect("tool", "watch");
    const IoChain chain = startIo(*tool, "restarted");
    const auto processesBefore = idList(*tool, kAudioHardwarePropertyProcessObjectList);
    constexpr std::uint64_t restartTarget = 301;
    // One listener sits on the system object and two on objects that the restart takes away. The
    // bystander can reuse the restart target because events are counted for each client
    // separately.
    constexpr std::uint64_t tapTarget = 302;
    constexpr std::uint64_t processTarget = 303;
    listen(*tool, kAudioObjectSystemObject, kAudioHardwarePropertyServiceRestarted, restartTarget);
    listen(*bystander, kAudioObjectSystemObject, kAudioHardwarePropertyServiceRestarted,
           restartTarget);
    listen(*tool, chain.tap, kAudioTapPropertyFormat, tapTarget);
    listen(*tool, processesBefore.front(), kAudioProcessPropertyIsRunningOutput, processTarget);
    awaitEvents(rig, *tool, wire::core_audio::event::io, 2);
    const std::uint32_t output = defaultOutput(*tool);

    action(rig, "restart-audio-server");
    auto after = arrivals(rig, *tool, std::chrono::milliseconds(100));
    EXPECT_EQ(changesFor(after, restartTarget), 1U);
    std::erase_if(after, [](const auto& m) {
        return m.header.value("event", "") != wire::core_audio::event::io;
    });
    // IO is judged in a second window, since the first can still hold cycles sent before the
    // restart.
    const auto late = arrivals(rig, *tool, std::chrono::milliseconds(100));
    EXPECT_TRUE(cyclesIn(late).empty()) << "IO stops";
    std::vector<wire::Message> bystanderEvents;
    // The loop has already turned for 200 ms on behalf of the tool, so the bystander's event is
    // waiting in its socket.
    bystander->receive(bystanderEvents);
    EXPECT_EQ(changesFor(bystanderEvents, restartTarget), 1U);

    // Every old id is stale; the output device keeps its object; process objects are new.
    for (const auto& [object, selector] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
             {chain.tap, kAudioTapPropertyFormat},
             {chain.device, kAudioDevicePropertyDeviceIsAlive},
             {processesBefore.front(), kAudioProcessPropertyPID}}) {
        // A tap, a device and a process stand for the three kinds of object whose ids go stale.
        EXPECT_EQ(read(*tool, object, selector).status, kAudioHardwareBadObjectError) << object;
    }
    EXPECT_EQ(defaultOutput(*tool), output);
    const auto processesAfter = idList(*tool, kAudioHardwarePropertyProcessObjectList);
    EXPECT_EQ(processesAfter.size(), processesBefore.size());
    for (const auto id : processesAfter) {
        // The list is as long as before but shares no id with the old one, so a client that kept
        // an id cannot reach a new process by accident.
        EXPECT_EQ(std::count(processesBefore.begin(), processesBefore.end(), id), 0) << id;
    }
    // Nothing the old objects had is called again, even when the world changes under them.
    action(rig, "set-process", {{"pid", 4242}, {"runningOutput", false}});
    const auto quiet = arrivals(rig, *tool, std::chrono::milliseconds(50));
    EXPECT_EQ(changesFor(quiet, processTarget), 0U);

    // The client's own teardown finds nothing to destroy.
    EXPECT_EQ(tool->call(wire::core_audio::op::destroyTap,
                         {{wire::core_audio::member::id, chain.tap}})["status"],
              kAudioHardwareBadObjectError);
    // The tap is gone, so the expected answer is about the object and not about the listener.
    json removal = addressOf(chain.tap, kAudioTapPropertyFormat);
    removal[wire::core_audio::member::id] = 0;
    EXPECT_EQ(tool->call(wire::core_audio::op::removeListener, removal)["status"],
              kAudioHardwareBadObjectError);
    const json record = rig.record(tool->id());
    // The order of the losses does not matter but their number does, hence a multiset: the two
    // listeners are those on the tap and on the process.
    std::multiset<std::string> lost;
    for (const auto& object : record["lost"]) {
        lost.insert(object["kind"].get<std::string>());
    }
    EXPECT_EQ(lost, (std::multiset<std::string>{"tap", "aggregate-device", "io-proc", "listener",
                                                "listener"}));
    ASSERT_EQ(record["live"].size(), 1U) << "only the restart listener is left";
    // Objects lost in a restart are recorded apart from those reclaimed, so this list stays empty.
    EXPECT_EQ(record["reclaimed"], json::array());
    EXPECT_EQ(rig.control(control::inspect)["audioServer"]["restarts"], 1);
}

TEST(FieldBehavioursTest, ASleepLeavesOneHoleOfItsLengthInTheStampsAndNoCatchingUp) {
    DaemonRig rig;
    auto tool = rig.connect("tool", "capture");
    const IoChain chain = startIo(*tool, "asleep");
    const auto stream = startStream(*tool, audioSettings(16000));
    constexpr std::uint64_t deviceTarget = 401;
    listen(*tool, kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice,
           deviceTarget);
    // These cycles are kept because the series has to reach across the start of the sleep for its
    // hole to be measured.
    const auto started = awaitEvents(rig, *tool, wire::core_audio::event::io, 3);
    const std::uint32_t output = defaultOutput(*tool);

    // Host ticks are nanoseconds of the loop's clock in the default world.
    auto ticksNow = [] {
        return static_cast<std::uint64_t>(
            sim::EventLoop::nanosecondsOf(sim::EventLoop::Clock::now()));
    };
    // The sleep begins somewhere between these two readings. It has surely begun after `answered`,
    // and it cannot end before `asked` plus its length; the checks below use whichever bound
    // leaves no doubt.
    const std::uint64_t asked = ticksNow();
    action(rig, "sleep", {{"ms", 300}, {"newDefaultDevice", true}});
    const std::uint64_t answered = ticksNow();
    // 500 ms leave about 200 ms after the sleep for IO and the stream to come back.
    auto arrived = arrivals(rig, *tool, std::chrono::milliseconds(500));
    EXPECT_EQ(changesFor(arrived, deviceTarget), 1U);
    EXPECT_NE(defaultOutput(*tool), output) << "the device came back as a new object";

    // No cycle and no stream buffer is captured while the Mac sleeps, and both come again.
    const std::uint64_t sleepNs = 300'000'000;
    auto cycles = cyclesIn(started);
    for (const auto& cycle : cyclesIn(arrived)) {
        cycles.push_back(cycle);
    }
    std::vector<std::uint64_t> bufferTimes;
    for (const auto& message : arrived) {
        if (message.header.value("event", "") == wire::screen_capture::event::sample) {
            const auto buffer =
                wire::screen_capture::sampleBufferFromJson(message.header, message.body.size());
            ASSERT_TRUE(buffer.has_value());
            bufferTimes.push_back(static_cast<std::uint64_t>(buffer->ptsValue));
        }
    }
    for (const auto& cycle : cycles) {
        // A cycle is wrong if it ran after the sleep had surely begun and carries input from
        // before it could have ended. With asked at 1000 ms and answered at 1002 ms, one that runs
        // at 1100 ms with input from 1090 ms fails, and one that runs at 1310 ms with input from
        // 1300 ms passes.
        EXPECT_FALSE(cycle.nowHostTime > answered && cycle.inputHostTime < asked + sleepNs)
            << cycle.inputHostTime - asked;
    }
    for (const auto time : bufferTimes) {
        // A stream buffer has a single time stamp, so that one is held against both bounds.
        EXPECT_FALSE(time > answered && time < asked + sleepNs) << time - asked;
    }
    ASSERT_FALSE(bufferTimes.empty());
    // The stream must also come back: its last buffer is from after the sleep.
    EXPECT_GE(bufferTimes.back(), asked + sleepNs);

    // One hole, the sleep's length, in host time and in samples alike; the cycles on each side
    // of it follow one another.
    ASSERT_GE(cycles.size(), 4U);
    // The time one cycle covers, in seconds; 512 frames at 48000 Hz would be about 10.7 ms.
    const double period = cycles.front().frames / cycles.front().sampleRate;
    std::size_t holes = 0;
    for (std::size_t i = 1; i < cycles.size(); ++i) {
        const double apart =
            static_cast<double>(cycles[i].inputHostTime - cycles[i - 1].inputHostTime) / 1e9;
        const double samplesApart =
            (cycles[i].inputSampleTime - cycles[i - 1].inputSampleTime) / cycles[i].sampleRate;
        // Sample time has to advance with host time to within a millisecond, across the hole too:
        // a sample clock that stood still during the sleep would be 0.3 s short here.
        EXPECT_NEAR(samplesApart, apart, 1e-3) << i;
        // Neighbouring cycles are one period apart; half a period more is allowed before the
        // distance counts as a hole.
        if (apart > 1.5 * period) {
            ++holes;
            // One period of the distance is ordinary spacing and the rest is the hole. It may miss
            // the 0.3 s by two periods either way, because the sleep need not begin or end on a
            // cycle's edge. With a period of 10.7 ms that allows about 279 to 321 ms.
            EXPECT_GE(apart - period, 0.3 - 2 * period);
            EXPECT_LT(apart - period, 0.3 + 2 * period);
        }
    }
    EXPECT_EQ(holes, 1U);
    const json record = rig.record(tool->id());
    for (const auto& object : record["live"]) {
        if (object["id"] == chain.device || object["id"] == stream) {
            // Cycles and buffers missed in the sleep are counted as slept and not as skipped for
            // lateness, so the record tells a sleeping Mac from a slow one.
            EXPECT_GT(object["detail"]["slept"].get<std::uint64_t>(), 0U) << object.dump();
            EXPECT_EQ(object["detail"]["skippedLate"], 0) << object.dump();
        }
    }
}

TEST(FieldBehavioursTest, OutputDevicesComeAndGoAndARemovedDefaultHandsTheDefaultOn) {
    DaemonRig rig;
    auto tool = rig.connect("tool", "capture");
    constexpr std::uint64_t deviceTarget = 501;
    listen(*tool, kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice,
           deviceTarget);
    action(rig, "add-output-device",
           {{"uid", "Monitor"}, {"kind", "hdmi"}, {"channels", 8}, {"sampleRate", 96000}});
    action(rig, "add-output-device",
           {{"uid", "Interface"}, {"kind", "usb"}, {"sampleRate", 44100}});
    // The two added devices and the built-in speakers that the default world already has.
    EXPECT_EQ(idList(*tool, kAudioHardwarePropertyDevices).size(), 3U);
    action(rig, "set-default-output", {{"uid", "Monitor"}});
    const std::uint32_t monitor = defaultOutput(*tool);
    EXPECT_EQ(valueOf<std::uint32_t>(read(*tool, monitor, kAudioDevicePropertyTransportType)),
              kAudioDeviceTransportTypeHDMI);
    EXPECT_EQ(nominalRate(*tool, monitor), 96000);

    // The built-in speakers (the object-form default of before) take over when the monitor goes.
    action(rig, "remove-output-device", {{"uid", "Monitor"}});
    const std::uint32_t next = defaultOutput(*tool);
    EXPECT_EQ(valueOf<std::uint32_t>(read(*tool, next, kAudioDevicePropertyTransportType)),
              kAudioDeviceTransportTypeBuiltIn);
    // The removed device's id goes stale and is not passed on to its successor.
    EXPECT_EQ(read(*tool, monitor, kAudioDevicePropertyNominalSampleRate).status,
              kAudioHardwareBadObjectError);
    action(rig, "remove-output-device", {{"uid", "BuiltInSpeakerDevice"}});
    // With the speakers gone too, the USB interface is the one left, and its rate of 44100
    // identifies it.
    EXPECT_EQ(nominalRate(*tool, defaultOutput(*tool)), 44100);
    // A separate control client is used because the rig's own would fail the test on the refusal
    // that is wanted here.
    const auto refused = rig.connect("control", "test")
                             ->call(control::doAction, {{"action", "remove-output-device"},
                                                        {"args", {{"uid", "Interface"}}}});
    EXPECT_EQ(refused["status"], wire::statusRejected) << "the last device stays";
    std::vector<wire::Message> events;
    rig.serve(std::chrono::milliseconds(20));
    tool->receive(events);
    // One change to the monitor, one to the speakers and one to the interface. Adding devices and
    // the refused removal leave the default alone and so announce nothing.
    EXPECT_EQ(changesFor(events, deviceTarget), 3U);
}

}  // namespace
}  // namespace sim_test
