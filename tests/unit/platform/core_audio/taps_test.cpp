// Process taps and private aggregate devices: formats, the description that passes through
// 'tdsc' under the permission to record system audio, alive state and nominal rate, and the
// faults a world can script.
#include "support/tap_rig.h"

#include <atomic>
#include <future>
#include <thread>

namespace core_audio_test {
namespace {

using nlohmann::json;

class TapTest : public SimulatorTest {};

struct FormatCase {
    const char* name;
    double deviceRate;
    bool mono;
    std::uint32_t channels;
};

class TapFormatTest : public TapTest, public testing::WithParamInterface<FormatCase> {};

TEST_P(TapFormatTest, FollowsTheDeviceRateAndTheDescription) {
    const auto& c = GetParam();
    // The device rate is set before the tap is created, so the tap's format has to pick it up from
    // the world.
    mergeWorld({{"defaultOutput", {{"sampleRate", c.deviceRate}}}});
    TapRig rig;
    ASSERT_EQ(rig.createTap({}, c.mono), 0);
    AudioStreamBasicDescription format{};
    ASSERT_EQ(readProperty(rig.tap, kAudioTapPropertyFormat, format), 0);
    EXPECT_EQ(format.mSampleRate, c.deviceRate);
    EXPECT_EQ(format.mChannelsPerFrame, c.channels);
    EXPECT_EQ(format.mFormatID, kAudioFormatLinearPCM);
    // The flags describe packed floats without the non-interleaved flag, so one frame holds a
    // sample for each channel: 4 bytes for mono and 8 for stereo, as the check on bytes per frame
    // expects.
    EXPECT_EQ(format.mFormatFlags, kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked);
    EXPECT_EQ(format.mBitsPerChannel, 32u);
    EXPECT_EQ(format.mBytesPerFrame, 4 * c.channels);
    EXPECT_EQ(format.mFramesPerPacket, 1u);
}

INSTANTIATE_TEST_SUITE_P(Formats, TapFormatTest,
                         testing::Values(FormatCase{"stereo_48k", 48000, false, 2},
                                         FormatCase{"mono_48k", 48000, true, 1},
                                         FormatCase{"mono_44k1", 44100, true, 1},
                                         FormatCase{"stereo_96k", 96000, false, 2}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(TapTest, ARateChangeReachesTheFormatAndItsListeners) {
    TapRig rig;
    ASSERT_EQ(rig.createTap({}, true), 0);
    auto queue = dispatch::makeSerialQueue("test.format");
    auto changed = dispatch::makeSemaphore(0);
    const auto address = globalAddress(kAudioTapPropertyFormat);
    // The semaphore is captured by value, so the block keeps it alive for as long as the listener
    // exists.
    const auto listener = makeListenerBlock(
        [changed](std::uint32_t, const AudioObjectPropertyAddress*) { changed->signal(); });
    ASSERT_EQ(AudioObjectAddPropertyListenerBlock(rig.tap, &address, queue, listener), 0);
    doAction("set-sample-rate", {{"sampleRate", 44100}});
    // The format is read only after the listener has been called, so the new rate must be visible
    // by the time of the notification.
    ASSERT_TRUE(changed->wait(patience()));
    AudioStreamBasicDescription format{};
    ASSERT_EQ(readProperty(rig.tap, kAudioTapPropertyFormat, format), 0);
    EXPECT_EQ(format.mSampleRate, 44100.0);
    // Only the rate follows the device. The channel count still comes from the description, which
    // asked for mono.
    EXPECT_EQ(format.mChannelsPerFrame, 1u);
    EXPECT_EQ(AudioObjectRemovePropertyListenerBlock(rig.tap, &address, queue, listener), 0);
}

TEST_F(TapTest, TheDescriptionReadsBackAsAnOwnedCopyAndWritesChangeTheTap) {
    TapRig rig;
    // The ids 41 and 42 are there to be recognized when the description is read back.
    ASSERT_EQ(rig.createTap({41, 42}), 0);
    const CATapDescription* read = nullptr;
    ASSERT_EQ(readProperty(rig.tap, kAudioTapPropertyDescription, read), 0);
    ASSERT_NE(read, nullptr);
    // Were it the same object, the edits below would alter the rig's own description, and the
    // release would drop a reference that the rig relies on.
    ASSERT_NE(read, rig.description.get()) << "a read hands out a new object";
    EXPECT_EQ(read->UUID(), rig.description->UUID());
    EXPECT_EQ(read->name(), "test tap");
    EXPECT_EQ(read->processes(), (std::vector<AudioObjectID>{41, 42}));
    EXPECT_TRUE(read->isExclusive());

    // The property hands out a pointer to const, but the copy belongs to this test, so it may be
    // edited. The tap itself does not change until the copy is written back.
    auto* changed = const_cast<CATapDescription*>(read);
    changed->setProcesses({43});
    changed->setMono(true);
    ASSERT_EQ(writeProperty(rig.tap, kAudioTapPropertyDescription, read), 0);
    // The copy is released only after the write, which still needs it.
    cf::CFRelease(read);

    // A fresh read asks the tap itself. Looking at the edited copy again would prove nothing about
    // the write.
    const CATapDescription* again = nullptr;
    ASSERT_EQ(readProperty(rig.tap, kAudioTapPropertyDescription, again), 0);
    EXPECT_EQ(again->processes(), (std::vector<AudioObjectID>{43}));
    cf::CFRelease(again);
    AudioStreamBasicDescription format{};
    ASSERT_EQ(readProperty(rig.tap, kAudioTapPropertyFormat, format), 0);
    EXPECT_EQ(format.mChannelsPerFrame, 1u) << "a mono description makes a mono tap";
}

struct PermissionCase {
    const char* name;
    // Either a settled answer, as a string, or an object describing a prompt: `ask` says how it
    // will be answered and `afterMs` after how long.
    json permission;
    OSStatus readStatus;
    OSStatus writeStatus;
    std::int64_t atLeastMs;  // the prompt's delay, which the first call must wait out
    const char* remembered;  // what the world holds afterwards
};

class PermissionTest : public TapTest, public testing::WithParamInterface<PermissionCase> {};

TEST_P(PermissionTest, DescriptionReadsAndWritesFollowThePermission) {
    const auto& c = GetParam();
    TapRig rig;
    ASSERT_EQ(rig.createTap(), 0);
    // The permission is set after the tap has been created, so it bears on the description calls
    // below and not on the creation.
    mergeWorld({{"permissions", {{"systemAudio", c.permission}}}});
    const auto started = dispatch::uptimeNanoseconds();
    const CATapDescription* read = nullptr;
    // This read is the first call to meet the prompt, and so the one that is timed. The answer is
    // then remembered, and the write below follows it.
    EXPECT_EQ(readProperty(rig.tap, kAudioTapPropertyDescription, read), c.readStatus);
    // The division rounds down, so an answer after 149.9 ms counts as 149 and fails a minimum of
    // 150. Rounding cannot hide an early answer.
    const auto waitedMs =
        static_cast<std::int64_t>((dispatch::uptimeNanoseconds() - started) / 1'000'000);
    EXPECT_GE(waitedMs, c.atLeastMs) << "the prompt answered before its time";
    // A refused read must leave the pointer null, and a successful one must set it.
    EXPECT_EQ(read != nullptr, c.readStatus == 0);
    const CATapDescription* original = rig.description.get();
    EXPECT_EQ(writeProperty(rig.tap, kAudioTapPropertyDescription, original), c.writeStatus);
    cf::CFRelease(read);
    // A prompt turns into a settled state: a world that started with `ask` set to `allow` ends
    // with `granted`, and one with `deny` ends with `denied`.
    EXPECT_EQ(control("world.show").at("permissions").at("systemAudio"), c.remembered);
}

INSTANTIATE_TEST_SUITE_P(
    Permissions, PermissionTest,
    testing::Values(
        PermissionCase{"granted", "granted", 0, 0, 0, "granted"},
        PermissionCase{"denied", "denied", kAudioDevicePermissionsError,
                       kAudioDevicePermissionsError, 0, "denied"},
        PermissionCase{
            "asked_and_allowed", {{"ask", "allow"}, {"afterMs", 150}}, 0, 0, 150, "granted"},
        PermissionCase{"asked_and_denied",
                       {{"ask", "deny"}, {"afterMs", 150}},
                       kAudioDevicePermissionsError,
                       kAudioDevicePermissionsError,
                       150,
                       "denied"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(TapTest, AnUnansweredPromptHoldsTheReadUntilTheWorldAnswers) {
    TapRig rig;
    ASSERT_EQ(rig.createTap(), 0);
    mergeWorld({{"permissions", {{"systemAudio", {{"ask", "never"}}}}}});
    // The read blocks, so it needs a thread of its own. The launch policy matters: a deferred task
    // would not start until asked for its result. `result` is declared after `rig` and therefore
    // destroyed first, which waits for the thread that still refers to the rig.
    auto result = std::async(std::launch::async, [&rig] {
        const CATapDescription* read = nullptr;
        const OSStatus status = readProperty(rig.tap, kAudioTapPropertyDescription, read);
        cf::CFRelease(read);
        return status;
    });
    // Other requests are served meanwhile: the prompt holds only its own caller.
    AudioStreamBasicDescription format{};
    EXPECT_EQ(readProperty(rig.tap, kAudioTapPropertyFormat, format), 0);
    // Here a timeout is the expected result: the read must still be waiting after 300 ms.
    EXPECT_EQ(result.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    // Settling the permission in the world is what answers the open prompt and lets the waiting
    // read go on.
    mergeWorld({{"permissions", {{"systemAudio", "granted"}}}});
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(result.get(), 0);
}

TEST_F(TapTest, TheAggregateDeviceHoldsTheTap) {
    // A rate set before the device exists shows that its nominal rate starts from the default
    // output.
    mergeWorld({{"defaultOutput", {{"sampleRate", 44100}}}});
    TapRig rig;
    ASSERT_EQ(rig.createTap(), 0);
    ASSERT_EQ(rig.createDevice(), 0);
    std::uint32_t alive = 0;
    ASSERT_EQ(readProperty(rig.device, kAudioDevicePropertyDeviceIsAlive, alive), 0);
    EXPECT_NE(alive, 0u);
    double rate = 0;
    ASSERT_EQ(readProperty(rig.device, kAudioDevicePropertyNominalSampleRate, rate), 0);
    EXPECT_EQ(rate, 44100.0);
    ASSERT_EQ(writeProperty(rig.device, kAudioDevicePropertyNominalSampleRate, 48000.0), 0);
    ASSERT_EQ(readProperty(rig.device, kAudioDevicePropertyNominalSampleRate, rate), 0);
    EXPECT_EQ(rate, 48000.0);
    // The property is a double of 8 bytes. The float literal passes only 4, so the write is
    // refused for its size and not for its value.
    EXPECT_EQ(writeProperty(rig.device, kAudioDevicePropertyNominalSampleRate, 1.0f),
              kAudioHardwareBadPropertySizeError);

    const json live = ownRecord().at("live");
    auto kindOf = [&](AudioObjectID id) {
        for (const auto& entry : live) {
            if (entry.at("id") == id) {
                return entry.at("kind").get<std::string>();
            }
        }
        return std::string("none");
    };
    EXPECT_EQ(kindOf(rig.tap), "tap");
    EXPECT_EQ(kindOf(rig.device), "aggregate-device");
}

TEST_F(TapTest, AnAggregateDeviceNeedsAnExistingTap) {
    TapRig rig;
    ASSERT_EQ(rig.createTap(), 0);
    // Only the rig's local description gets a new UUID. It is not written to the tap, which keeps
    // the old one, so the device is asked to hold a tap that does not exist.
    rig.description.mutableGet()->setUUID(darwin::uuidString(darwin::makeRandomUuid()));
    EXPECT_EQ(rig.createDevice(), kAudioHardwareBadObjectError);
}

TEST_F(TapTest, AKilledOrNeverAliveDeviceSaysSo) {
    TapRig rig;
    ASSERT_EQ(rig.createTap(), 0);
    ASSERT_EQ(rig.createDevice(), 0);
    auto queue = dispatch::makeSerialQueue("test.alive");
    auto changed = dispatch::makeSemaphore(0);
    const auto address = globalAddress(kAudioDevicePropertyDeviceIsAlive);
    const auto listener = makeListenerBlock(
        [changed](std::uint32_t, const AudioObjectPropertyAddress*) { changed->signal(); });
    ASSERT_EQ(AudioObjectAddPropertyListenerBlock(rig.device, &address, queue, listener), 0);
    EXPECT_EQ(doAction("kill-aggregate", {{"device", rig.device}}).at("killed"),
              json::array({rig.device}));
    ASSERT_TRUE(changed->wait(patience()));
    // Starting from 1, the opposite of the expected value, ensures that the 0 checked below was
    // really delivered by the read. The second half resets it for the same reason.
    std::uint32_t alive = 1;
    ASSERT_EQ(readProperty(rig.device, kAudioDevicePropertyDeviceIsAlive, alive), 0);
    EXPECT_EQ(alive, 0u);
    EXPECT_EQ(AudioObjectRemovePropertyListenerBlock(rig.device, &address, queue, listener), 0);

    TapRig never;
    // The fault is merged only now, after the first device has been tested. Creation still
    // succeeds under it, so a status of 0 from creating a device does not mean that the device is
    // alive.
    mergeWorld({{"faults", {{"aggregateNeverAlive", true}}}});
    ASSERT_EQ(never.createTap(), 0);
    ASSERT_EQ(never.createDevice(), 0);
    alive = 1;
    ASSERT_EQ(readProperty(never.device, kAudioDevicePropertyDeviceIsAlive, alive), 0);
    EXPECT_EQ(alive, 0u);
}

// Each scripted fault makes exactly its operation fail with the scripted status, after the
// steps before it succeeded.
struct FaultCase {
    const char* name;
    // The key under which the world scripts the fault. It must name the operation that `step` ends
    // with.
    const char* operation;
    // Run twice on the same rig, first with the fault and then without. A step must therefore cope
    // with what its first run left behind and create what it still lacks.
    std::function<OSStatus(TapRig&)> step;
};

class FaultTest : public TapTest, public testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTest, TheFaultedOperationAnswersTheScriptedStatus) {
    const auto& c = GetParam();
    // Differs from the -1 that steps return when their own preparation fails, so a broken
    // preparation cannot pass for the scripted fault.
    constexpr OSStatus scripted = -4242;
    TapRig rig;
    // Creating the tap is itself the operation in one case, which must therefore start without a
    // tap. The other cases find it ready.
    const bool needsTap = std::string(c.operation) != "createProcessTap";
    if (needsTap) {
        ASSERT_EQ(rig.createTap(), 0);
    }
    mergeWorld({{"faults", {{c.operation, scripted}}}});
    EXPECT_EQ(c.step(rig), scripted);
    // Merging null under the key lifts the fault, so the same step has to succeed on the second
    // run.
    mergeWorld({{"faults", {{c.operation, nullptr}}}});
    EXPECT_EQ(c.step(rig), 0) << "the operation works again without the fault";
}

// The IO cases need a block to register, but look only at the status of the calls, so it does
// nothing.
const auto noBlock = [](const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
                        AudioBufferList*, const AudioTimeStamp*) {};

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultTest,
    testing::Values(
        FaultCase{"create_tap", "createProcessTap", [](TapRig& r) { return r.createTap(); }},
        FaultCase{"read_format", "readTapFormat",
                  [](TapRig& r) {
                      AudioStreamBasicDescription format{};
                      return readProperty(r.tap, kAudioTapPropertyFormat, format);
                  }},
        FaultCase{"read_description", "readTapDescription",
                  [](TapRig& r) {
                      const CATapDescription* read = nullptr;
                      const OSStatus status =
                          readProperty(r.tap, kAudioTapPropertyDescription, read);
                      cf::CFRelease(read);
                      return status;
                  }},
        FaultCase{"write_description", "writeTapDescription",
                  [](TapRig& r) {
                      const CATapDescription* description = r.description.get();
                      return writeProperty(r.tap, kAudioTapPropertyDescription, description);
                  }},
        FaultCase{"create_device", "createAggregateDevice",
                  [](TapRig& r) { return r.createDevice(); }},
        FaultCase{"set_rate", "setNominalSampleRate",
                  [](TapRig& r) {
                      // The device is created on the first run and kept in the rig. The second run
                      // finds it there and goes straight to setting the rate.
                      if (r.device == 0 && r.createDevice() != 0) {
                          return OSStatus{-1};
                      }
                      return writeProperty(r.device, kAudioDevicePropertyNominalSampleRate,
                                           48000.0);
                  }},
        FaultCase{"create_io_proc", "createIOProc",
                  [](TapRig& r) {
                      if (r.device == 0 && r.createDevice() != 0) {
                          return OSStatus{-1};
                      }
                      // A proc that the rig already holds is destroyed first, so the creation
                      // below is a new one and the rig does not lose track of the old one.
                      if (r.proc != nullptr) {
                          AudioDeviceDestroyIOProcID(r.device, r.proc);
                          r.proc = nullptr;
                      }
                      return r.createIoProc(dispatch::makeSerialQueue("test.fault"), noBlock);
                  }},
        FaultCase{"start", "deviceStart",
                  [](TapRig& r) {
                      if (r.device == 0 && r.createDevice() != 0) {
                          return OSStatus{-1};
                      }
                      // Device and proc are both prepared before the start and kept afterwards, so
                      // the second run repeats only the start, the operation under test.
                      if (r.proc == nullptr &&
                          r.createIoProc(dispatch::makeSerialQueue("test.fault"), noBlock) != 0) {
                          return OSStatus{-1};
                      }
                      return AudioDeviceStart(r.device, r.proc);
                  }},
        FaultCase{"listen_to_format", "addListener:tfmt",
                  [](TapRig& r) {
                      // Static, so both runs register the same queue and block, and these outlive
                      // the call.
                      static auto queue = dispatch::makeSerialQueue("test.fault");
                      static auto listener = makeListenerBlock(
                          [](std::uint32_t, const AudioObjectPropertyAddress*) {});
                      const auto address = globalAddress(kAudioTapPropertyFormat);
                      const OSStatus status =
                          AudioObjectAddPropertyListenerBlock(r.tap, &address, queue, listener);
                      // Only a registration that succeeded has to be undone. The step returns the
                      // status of adding, whatever the removal answers.
                      if (status == 0) {
                          AudioObjectRemovePropertyListenerBlock(r.tap, &address, queue, listener);
                      }
                      return status;
                  }}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace core_audio_test
