/*
 * Checks the typed property getters against a simulated audio system whose contents are known. The
 * fixture's world describes three processes, and the tests find their audio objects by pid and
 * compare what the readers return for properties that are present, missing or unreadable. A failed
 * read has to come back as an empty optional or an empty list, so that a caller cannot mistake its
 * own initial value for an answer. The last test uses no fixture and converts host ticks at one
 * nanosecond per tick.
 */
#include "common/core_audio_properties.h"
#include "common/host_time.h"

#include "support/simulator_fixture.h"

#include <unistd.h>

#include <algorithm>
#include <vector>

namespace tovrin {
namespace {

using nlohmann::json;
using namespace coreaudio;

class PropertyReaders : public core_audio_test::SimulatorTest {
  protected:
    // Pid 100 has no bundle identifier, and pid 400 refuses reads of 'piro' (running output) and
    // 'pbid' (bundle identifier), so the failure cases below each have a process that causes them.
    json world() const override {
        return {
            {"processes",
             {{{"pid", 300}, {"bundleId", "com.example.recorder"}, {"runningInput", true}},
              {{"pid", 100}, {"runningOutput", true}},
              {{"pid", 400}, {"bundleId", "com.example.half"}, {"unreadable", {"piro", "pbid"}}}}}};
    }
};

TEST_F(PropertyReaders, ReadValue) {
    const AudioObjectID recorder = core_audio_test::processObjectOf(300);
    const AudioObjectID half = core_audio_test::processObjectOf(400);
    // 0 is kAudioObjectUnknown. With it, the unreadable case would pass without touching the
    // object of pid 400.
    ASSERT_NE(recorder, 0U);
    ASSERT_NE(half, 0U);
    struct Case {
        const char* name;
        AudioObjectID object;
        AudioObjectPropertySelector selector;
        std::optional<std::uint32_t> expected;
    };
    const Case cases[] = {
        {"pid", recorder, kAudioProcessPropertyPID, 300},
        {"running input", recorder, kAudioProcessPropertyIsRunningInput, 1},
        {"not running output", recorder, kAudioProcessPropertyIsRunningOutput, 0},
        {"no object (id 0) gives none, not the initial value", kAudioObjectUnknown,
         kAudioProcessPropertyPID, std::nullopt},
        {"an object that does not exist", 999999, kAudioProcessPropertyPID, std::nullopt},
        {"an unreadable property", half, kAudioProcessPropertyIsRunningOutput, std::nullopt},
        {"a property the object does not have", kAudioObjectSystemObject, kAudioProcessPropertyPID,
         std::nullopt},
    };
    for (const auto& c : cases) {
        // The initial value matches no expected number, so a reader that returned it after a
        // failed read would be noticed.
        EXPECT_EQ(readValue<std::uint32_t>(c.object, c.selector, 0xDEADBEEF), c.expected) << c.name;
    }
}

TEST_F(PropertyReaders, ShortDeliveryKeepsTheRestOfTheInitialValue) {
    const AudioObjectID recorder = core_audio_test::processObjectOf(300);
    // 'ppid' delivers 4 bytes; the upper half of an 8-byte buffer keeps its initial bytes.
    const auto value =
        readValue<std::uint64_t>(recorder, kAudioProcessPropertyPID, 0xAAAAAAAA'55555555ULL);
    ASSERT_TRUE(value.has_value());
    // In little-endian order the four delivered bytes replace the low half: 0x55555555 becomes 300
    // (0x12C), and the result is 0xAAAAAAAA0000012C.
    EXPECT_EQ(*value, 0xAAAAAAAA'00000000ULL | 300U);
}

TEST_F(PropertyReaders, ReadString) {
    struct Case {
        const char* name;
        AudioObjectID object;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"a bundle identifier", core_audio_test::processObjectOf(300), "com.example.recorder"},
        {"no bundle identifier (a null string)", core_audio_test::processObjectOf(100),
         std::nullopt},
        {"an unreadable one", core_audio_test::processObjectOf(400), std::nullopt},
        {"no object", kAudioObjectUnknown, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(readString(c.object, kAudioProcessPropertyBundleID), c.expected) << c.name;
    }
}

TEST_F(PropertyReaders, ReadObjectList) {
    const auto list =
        readObjectList(kAudioObjectSystemObject, kAudioHardwarePropertyProcessObjectList);
    // The world's three processes and this process's own, each once: their pids, read one by
    // one through the platform call itself.
    std::vector<std::int32_t> pids;
    for (const AudioObjectID object : list) {
        const auto address = globalAddress(kAudioProcessPropertyPID);
        std::int32_t pid = 0;
        std::uint32_t size = sizeof pid;
        EXPECT_EQ(AudioObjectGetPropertyData(object, &address, 0, nullptr, &size, &pid), 0)
            << object;
        pids.push_back(pid);
    }
    std::sort(pids.begin(), pids.end());
    // This process's pid can fall anywhere among the fixed ones, so both lists are sorted.
    // Comparing whole vectors also catches an object listed twice.
    std::vector<std::int32_t> expected = {100, 300, 400, static_cast<std::int32_t>(::getpid())};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(pids, expected);
    EXPECT_TRUE(
        readObjectList(kAudioObjectUnknown, kAudioHardwarePropertyProcessObjectList).empty());
    EXPECT_TRUE(readObjectList(core_audio_test::processObjectOf(300),
                               kAudioHardwarePropertyProcessObjectList)
                    .empty());
    // 'prs#' is the selector of the process list. The same read that succeeded above now fails,
    // and the failure must give an empty list.
    core_audio_test::mergeWorld({{"faults", {{"read:prs#", "!obj"}}}});
    EXPECT_TRUE(
        readObjectList(kAudioObjectSystemObject, kAudioHardwarePropertyProcessObjectList).empty());
}

TEST(HostTime, OneToOneTimebase) {
    struct Case {
        std::uint64_t ticks;
        double milliseconds;
    };
    // Milliseconds are ticks divided by a million here: 1'500'000 ticks give 1.5, and the last row
    // is a whole day.
    const Case cases[] = {
        {0, 0.0}, {1'500'000, 1.5}, {1, 0.000001}, {86'400'000'000'000ULL, 86'400'000.0}};
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(hostTimeToMilliseconds(c.ticks), c.milliseconds) << c.ticks;
    }
}

}  // namespace
}  // namespace tovrin
