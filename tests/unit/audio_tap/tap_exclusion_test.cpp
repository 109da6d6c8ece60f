// The tap back-end's exclusion rule against the in-process simulated Mac: which process objects
// are the product's. This test program is the tool here; its parent process plays the product's
// application when the world lists it as one.
#include "audio-tap/tap/tap_capture.h"
#include "common/core_audio_properties.h"
#include "support/simulator_fixture.h"

#include <platform/darwin.h>

#include <algorithm>

namespace {

using namespace core_audio_test;

constexpr const char* product = "com.example.app";

struct ExclusionCase {
    const char* name;
    // The parent's application entry; none when the parent is not an application.
    std::optional<std::string> parentBundle;
    // Extra keys of the world: processes, faults.
    nlohmann::json processes;
    nlohmann::json faults;
    // The pids whose objects must be left out, in the process list's order.
    std::vector<std::int32_t> excluded;
};

nlohmann::json process(std::int32_t pid, const char* bundleId,
                       nlohmann::json extra = nlohmann::json::object()) {
    nlohmann::json entry = {{"pid", pid}, {"bundleId", bundleId}};
    entry.update(extra);
    return entry;
}

// The process object of `pid`; one whose pid cannot be read is found by its bundle identifier
// in `processes` instead.
AudioObjectID objectOf(std::int32_t pid, const nlohmann::json& processes) {
    if (const AudioObjectID found = processObjectOf(pid); found != 0) {
        return found;
    }
    for (const auto& entry : processes) {
        if (entry.at("pid") != pid) {
            continue;
        }
        for (const AudioObjectID object : processObjects()) {
            const auto bundle = tovrin::readString(object, kAudioProcessPropertyBundleID);
            if (!tovrin::readValue<std::int32_t>(object, kAudioProcessPropertyPID, 0) && bundle &&
                *bundle == entry.at("bundleId")) {
                return object;
            }
        }
    }
    return 0;
}

class TapExclusionTest : public SimulatorTest, public testing::WithParamInterface<ExclusionCase> {};

TEST_P(TapExclusionTest, LeavesOutTheProductAndItsHelpersOnly) {
    const ExclusionCase& c = GetParam();
    nlohmann::json applications = nlohmann::json::array();
    if (c.parentBundle) {
        applications.push_back(
            {{"pid", darwin::getppid()}, {"bundleId", *c.parentBundle}, {"name", "Parent"}});
    }
    loadWorld({{"applications", applications},
               {"processes", c.processes},
               {"faults", c.faults.is_null() ? nlohmann::json::object() : c.faults}});
    const auto capture = std::make_shared<tovrin::audiotap::TapCapture>();
    std::vector<AudioObjectID> expected;
    for (const std::int32_t pid : c.excluded) {
        expected.push_back(objectOf(pid, c.processes));
        ASSERT_NE(expected.back(), 0U) << pid;
    }
    EXPECT_EQ(capture->tovrinProcessObjects(), expected);
}

const std::int32_t self = ::getpid();

INSTANTIATE_TEST_SUITE_P(
    Rule, TapExclusionTest,
    testing::Values(
        ExclusionCase{"exact_and_helper",
                      product,
                      {process(801, product), process(802, "com.example.app.helper"),
                       process(803, "com.example.application"), process(804, "com.example")},
                      nullptr,
                      {801, 802}},
        ExclusionCase{"own_process_never",
                      product,
                      {process(self, product), process(805, product)},
                      nullptr,
                      {805}},
        ExclusionCase{"unreadable_pid_still_matched",
                      product,
                      {process(806, "com.example.app.helper", {{"unreadable", {"ppid"}}})},
                      nullptr,
                      {806}},
        ExclusionCase{"unreadable_bundle_skipped",
                      product,
                      {process(807, product, {{"unreadable", {"pbid"}}})},
                      nullptr,
                      {}},
        ExclusionCase{
            "unreadable_list", product, {process(808, product)}, {{"read:prs#", "what"}}, {}},
        ExclusionCase{
            "parent_not_an_application", std::nullopt, {process(809, product)}, nullptr, {}},
        ExclusionCase{"case_sensitive", product, {process(810, "com.Example.app")}, nullptr, {}}),
    [](const testing::TestParamInfo<ExclusionCase>& row) { return row.param.name; });

}  // namespace
