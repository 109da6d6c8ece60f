// Process objects and running applications as the microphone monitor and the tap's exclusion
// rule read them: the list, each object's pid, bundle identifier and running state, Core
// Audio's size rules, and the listeners that tell of changes.
#include "support/simulator_fixture.h"

#include <platform/app_kit.h>

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <optional>

namespace core_audio_test {
namespace {

using nlohmann::json;

class ProcessObjectTest : public SimulatorTest {
  protected:
    // The order of the processes matters, since the list test expects it back. The entries differ
    // on purpose: 100 has no bundle identifier, -7 is a process but no application, and 400 has an
    // output state that cannot be read and an application entry without a name.
    json world() const override {
        return {{"processes",
                 {{{"pid", 300}, {"bundleId", "com.example.recorder"}, {"runningInput", true}},
                  {{"pid", 100}, {"runningOutput", true}},
                  {{"pid", -7}, {"bundleId", "com.example.odd"}},
                  {{"pid", 400},
                   {"bundleId", "com.example.half"},
                   {"runningInput", true},
                   {"runningOutput", true},
                   {"unreadable", {"piro"}}}}},
                {"applications",
                 {{{"pid", 300}, {"bundleId", "com.example.recorder"}, {"name", "Recorder"}},
                  {{"pid", 100}, {"name", "Nameless Bundle"}},
                  {{"pid", 400}, {"bundleId", "com.example.half"}}}}};
    }
};

// Yields nullopt when the read fails. T must be as wide as the property: a narrower scalar is
// refused with a size error, and a wider one keeps zeros in the bytes that were not delivered.
template <typename T>
std::optional<T> readValue(AudioObjectID object, AudioObjectPropertySelector selector) {
    const auto address = globalAddress(selector);
    T value{};
    std::uint32_t size = sizeof value;
    if (AudioObjectGetPropertyData(object, &address, 0, nullptr, &size, &value) != 0) {
        return std::nullopt;
    }
    return value;
}

// nullopt: the read failed; an empty optional inside: it succeeded with no string.
std::optional<std::optional<std::string>> readString(AudioObjectID object,
                                                     AudioObjectPropertySelector selector) {
    const auto address = globalAddress(selector);
    cf::CFStringRef text = nullptr;
    std::uint32_t size = sizeof text;
    if (AudioObjectGetPropertyData(object, &address, 0, nullptr, &size, &text) != 0) {
        return std::nullopt;
    }
    // What is delivered is the reference, not the characters, so the size is that of a pointer
    // whatever the length of the string.
    EXPECT_EQ(size, sizeof text);
    if (text == nullptr) {
        // The inner type is spelled out because a plain nullopt would empty the outer optional and
        // turn a successful read of no string into a failed one.
        return std::optional<std::string>();
    }
    // The caller owns the string that the read hands out. The text is copied first, since the
    // reference must not be used after the release.
    const std::string copy = text->utf8();
    cf::CFRelease(text);
    return std::optional<std::string>(copy);
}

TEST_F(ProcessObjectTest, ListsTheWorldsProcessesInOrderAndThisProcess) {
    const auto objects = processObjects();
    std::vector<std::int32_t> pids;
    for (const auto id : objects) {
        // A failed read shows up as 0, which is not among the expected pids, so it fails the
        // comparison below instead of being skipped.
        pids.push_back(readValue<std::int32_t>(id, kAudioProcessPropertyPID).value_or(0));
    }
    // This process connected before the world was loaded, so its object is the oldest.
    EXPECT_EQ(pids, (std::vector<std::int32_t>{::getpid(), 300, 100, -7, 400}));
}

struct ProcessCase {
    const char* name;
    std::int32_t pid;
    // Three outcomes are told apart: nullopt for a failed read, `Text()` for a successful read
    // without a string, and `Text("...")` for a string.
    std::optional<std::optional<std::string>> bundleId;
    // For both running states, nullopt means that the read itself must fail, which differs from
    // reading 0.
    std::optional<std::uint32_t> runningInput;
    std::optional<std::uint32_t> runningOutput;
};

class ProcessPropertiesTest : public ProcessObjectTest,
                              public testing::WithParamInterface<ProcessCase> {};

TEST_P(ProcessPropertiesTest, ReadsAsTheWorldSays) {
    const auto& expected = GetParam();
    // A pid of 0 in the table means the test's own process, whose real pid changes from run to
    // run.
    const std::int32_t pid = expected.pid == 0 ? ::getpid() : expected.pid;
    const AudioObjectID object = processObjectOf(pid);
    // An id of 0 names no object. Stopping here keeps a missing process from passing as one whose
    // properties cannot be read.
    ASSERT_NE(object, 0u);
    EXPECT_EQ(readString(object, kAudioProcessPropertyBundleID), expected.bundleId);
    EXPECT_EQ(readValue<std::uint32_t>(object, kAudioProcessPropertyIsRunningInput),
              expected.runningInput);
    EXPECT_EQ(readValue<std::uint32_t>(object, kAudioProcessPropertyIsRunningOutput),
              expected.runningOutput);
}

using Text = std::optional<std::string>;
// Process 400 expects 1 for input and a failed read for output: one unreadable property must not
// affect the others of the same object.
INSTANTIATE_TEST_SUITE_P(
    Processes, ProcessPropertiesTest,
    testing::Values(ProcessCase{"recorder", 300, Text("com.example.recorder"), 1u, 0u},
                    ProcessCase{"no_bundle_id_is_a_null_string", 100, Text(), 0u, 1u},
                    ProcessCase{"negative_pid", -7, Text("com.example.odd"), 0u, 0u},
                    ProcessCase{"unreadable_output_state", 400, Text("com.example.half"), 1u,
                                std::nullopt},
                    ProcessCase{"this_process_runs_no_audio", 0, Text(), 0u, 0u}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// Core Audio's size rules, which the property readers rely on: a read that delivers fewer
// bytes leaves the rest of the buffer as it was and says how many it wrote.
struct SizeCase {
    const char* name;
    AudioObjectPropertySelector selector;
    bool onSystem;  // else on the first process object
    // The size announced to the call, not the size of the real buffer. It must not exceed the 64
    // bytes that the test sets aside.
    std::uint32_t bufferSize;
    OSStatus status;
    std::uint32_t deliveredSize;  // when status is 0
};

class SizeRuleTest : public ProcessObjectTest, public testing::WithParamInterface<SizeCase> {};

TEST_P(SizeRuleTest, DeliversWhatFitsAndLeavesTheRest) {
    const auto& c = GetParam();
    const AudioObjectID object = c.onSystem ? kAudioObjectSystemObject : processObjectOf(300);
    const auto address = globalAddress(c.selector);
    // The real buffer is larger than the largest announced size, 40, so a write beyond the
    // announced end lands in bytes that are checked.
    unsigned char buffer[64];
    // A non-zero pattern distinguishes an untouched byte from one that was overwritten with zero.
    std::memset(buffer, 0xA5, sizeof buffer);
    std::uint32_t size = c.bufferSize;
    EXPECT_EQ(AudioObjectGetPropertyData(object, &address, 0, nullptr, &size, buffer), c.status);
    // A refused read must not write at all, so the check then starts at byte 0.
    const std::uint32_t written = c.status == 0 ? c.deliveredSize : 0;
    if (c.status == 0) {
        EXPECT_EQ(size, c.deliveredSize);
    } else {
        // After a failure the size is still the one passed in, not the size that would have been
        // needed.
        EXPECT_EQ(size, c.bufferSize);
    }
    // With a list read into 11 bytes, 8 are delivered, so bytes 8 to 63 must keep the pattern.
    // That includes bytes 8 to 10, which were on offer but too few for another entry.
    for (std::uint32_t i = written; i < sizeof buffer; ++i) {
        ASSERT_EQ(buffer[i], 0xA5) << "byte " << i << " was overwritten";
    }
}

// The list holds five ids of 4 bytes, 20 in all. A buffer of 11 takes two whole ids, 8 bytes, and
// one of 40 receives all 20. Scalars and references are not cut: 2 bytes for a pid or 4 for an
// 8-byte reference are refused.
INSTANTIATE_TEST_SUITE_P(
    Sizes, SizeRuleTest,
    testing::Values(SizeCase{"scalar_into_larger_buffer", kAudioProcessPropertyPID, false, 8, 0, 4},
                    SizeCase{"scalar_into_smaller_buffer", kAudioProcessPropertyPID, false, 2,
                             kAudioHardwareBadPropertySizeError, 0},
                    SizeCase{"list_cut_to_whole_entries", kAudioHardwarePropertyProcessObjectList,
                             true, 11, 0, 8},
                    SizeCase{"whole_list_into_larger_buffer",
                             kAudioHardwarePropertyProcessObjectList, true, 40, 0, 20},
                    SizeCase{"string_needs_a_whole_reference", kAudioProcessPropertyBundleID, false,
                             4, kAudioHardwareBadPropertySizeError, 0},
                    SizeCase{"unknown_property", kAudioTapPropertyFormat, true, 40,
                             kAudioHardwareUnknownPropertyError, 0}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(ProcessObjectTest, MissingObjectsAndSizes) {
    const auto pid = globalAddress(kAudioProcessPropertyPID);
    // 99 is a marker: it must still be there after the refused read, which shows that nothing was
    // written.
    std::int32_t value = 99;
    std::uint32_t size = sizeof value;
    EXPECT_EQ(AudioObjectGetPropertyData(kAudioObjectUnknown, &pid, 0, nullptr, &size, &value),
              kAudioHardwareBadObjectError);
    EXPECT_EQ(value, 99);

    struct Expected {
        AudioObjectID object;
        AudioObjectPropertySelector selector;
        std::uint32_t size;
    };
    const AudioObjectID process = processObjectOf(300);
    // The expected list size counts the four processes of the world plus the test's own, at 4
    // bytes each. The bundle identifier counts as one 8-byte reference.
    for (const auto& e :
         {Expected{process, kAudioProcessPropertyPID, 4},
          Expected{process, kAudioProcessPropertyBundleID, 8},
          Expected{process, kAudioProcessPropertyIsRunningInput, 4},
          Expected{kAudioObjectSystemObject, kAudioHardwarePropertyProcessObjectList, 5 * 4}}) {
        const auto address = globalAddress(e.selector);
        std::uint32_t reported = 0;
        EXPECT_EQ(AudioObjectGetPropertyDataSize(e.object, &address, 0, nullptr, &reported), 0);
        EXPECT_EQ(reported, e.size) << e.selector;
    }
}

TEST_F(ProcessObjectTest, AProcessListThatCannotBeReadFailsBothCalls) {
    // A single fault on reading the list covers both the size query and the data read, so a caller
    // can meet the error at either step.
    mergeWorld({{"faults", {{"read:prs#", "what"}}}});
    const auto address = globalAddress(kAudioHardwarePropertyProcessObjectList);
    std::uint32_t size = 0;
    EXPECT_EQ(AudioObjectGetPropertyDataSize(kAudioObjectSystemObject, &address, 0, nullptr, &size),
              kAudioHardwareUnspecifiedError);
    // Room for four of the five ids would do for a read without the fault, which cuts the list to
    // whole entries. The error therefore does not come from the buffer size.
    AudioObjectID ids[4] = {};
    size = sizeof ids;
    EXPECT_EQ(
        AudioObjectGetPropertyData(kAudioObjectSystemObject, &address, 0, nullptr, &size, ids),
        kAudioHardwareUnspecifiedError);
}

struct ApplicationCase {
    const char* name;
    std::int32_t pid;
    // When false, the lookup must return null and the two strings below are not looked at. When
    // true, a nullopt string means that the application has none.
    bool found;
    std::optional<std::string> bundleIdentifier;
    std::optional<std::string> localizedName;
};

class RunningApplicationTest : public ProcessObjectTest,
                               public testing::WithParamInterface<ApplicationCase> {};

TEST_P(RunningApplicationTest, AnswersAsTheWindowServerKnowsIt) {
    const auto& c = GetParam();
    const auto application = appkit::runningApplicationWithProcessIdentifier(c.pid);
    ASSERT_EQ(application != nullptr, c.found);
    if (application) {
        EXPECT_EQ(application->processIdentifier(), c.pid);
        EXPECT_EQ(application->bundleIdentifier(), c.bundleIdentifier);
        EXPECT_EQ(application->localizedName(), c.localizedName);
    }
}

// Process -7 has a process object but no application entry, while 12345 is in neither list. Both
// must give null, so having a process object does not make something an application.
INSTANTIATE_TEST_SUITE_P(
    Applications, RunningApplicationTest,
    testing::Values(
        ApplicationCase{"full", 300, true, "com.example.recorder", "Recorder"},
        ApplicationCase{"no_bundle_identifier", 100, true, std::nullopt, "Nameless Bundle"},
        ApplicationCase{"no_name", 400, true, "com.example.half", std::nullopt},
        ApplicationCase{"process_that_is_no_application", -7, false, std::nullopt, std::nullopt},
        ApplicationCase{"unknown_pid", 12345, false, std::nullopt, std::nullopt}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(ProcessObjectTest, ApplicationsFollowTheActions) {
    doAction("add-application", {{"pid", 555}, {"bundleId", "com.example.new"}, {"name", "New"}});
    // The lookup follows without any wait, so an action must have taken effect by the time
    // `doAction` returns. The same holds for the removal below.
    auto added = appkit::runningApplicationWithProcessIdentifier(555);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->localizedName(), "New");
    doAction("remove-application", {{"pid", 555}});
    EXPECT_FALSE(appkit::runningApplicationWithProcessIdentifier(555));
}

}  // namespace
}  // namespace core_audio_test
