// The screen keys of the world: displays, the screen-recording permission and the capture
// faults, read from hostile documents without a crash, beside the audio keys that share
// "permissions" and "faults".
#include "world/world.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

// Checks how sim::World turns JSON documents into typed screen settings: the defaults, changes
// made by merge and load, and patches that must be refused. Faults for audio and screen sit in one
// JSON object, yet each side reports only its own names. A refused merge returns false, fills the
// error text and leaves the document as it was. The small builders further down produce patches
// that are valid except for the one thing a row wants to break.
TEST(ScreenWorld, DefaultsToOneDisplayGrantedAndNoFaults) {
    const sim::World world;
    ASSERT_EQ(world.screen().displays.size(), 1u);
    EXPECT_EQ(world.screen().displays[0].id, 1u);
    EXPECT_EQ(world.screen().displays[0].width, 1440);
    EXPECT_EQ(world.screen().displays[0].height, 900);
    EXPECT_EQ(world.screen().screenRecording.state, sim::PermissionSpec::State::granted);
    EXPECT_EQ(world.screen().streamSampleFormat, sim::StreamSampleFormat::expected);
    EXPECT_FALSE(world.screen().withholdStopConfirmation);
    EXPECT_TRUE(world.screen().faults.empty());
}

// One world is carried through three merges and a load, so each block depends on the state the
// previous one left.
TEST(ScreenWorld, SharesFaultsWithTheAudioKeysAndNullRemovesThem) {
    sim::World world;
    std::string error;
    ASSERT_TRUE(world.merge({{"faults",
                              {{"createProcessTap", "!hog"},
                               {"startStream", -3802},
                               {"withholdStopConfirmation", true},
                               {"streamSampleFormat", "planar"}}}},
                            error))
        << error;
    // A code may be given as four characters, packed with the first in the highest byte: '!' is
    // 0x21, 'h' 0x68, 'o' 0x6f and 'g' 0x67, which gives 0x21686f67.
    EXPECT_EQ(world.audio().fault("createProcessTap"), 0x21686f67);
    // Each side must answer with no value for the other's fault, although both were read from the
    // same object.
    EXPECT_FALSE(world.audio().fault("startStream").has_value());
    EXPECT_EQ(world.screen().fault("startStream"), -3802);
    EXPECT_FALSE(world.screen().fault("createProcessTap").has_value());
    EXPECT_TRUE(world.screen().withholdStopConfirmation);
    EXPECT_EQ(world.screen().streamSampleFormat, sim::StreamSampleFormat::planar);

    ASSERT_TRUE(world.merge({{"faults", {{"streamSampleFormat", nullptr}}}}, error)) << error;
    // Null on a single member returns just that one to its default; its neighbours from the
    // earlier merge stay.
    EXPECT_EQ(world.screen().streamSampleFormat, sim::StreamSampleFormat::expected);
    EXPECT_TRUE(world.screen().withholdStopConfirmation);
    ASSERT_TRUE(world.merge({{"faults", nullptr}, {"displays", nullptr}}, error)) << error;
    // Null on the whole key drops the remaining faults on both the audio and the screen side. For
    // displays it brings back the default single display, unlike an empty list, which would mean
    // none.
    EXPECT_FALSE(world.screen().withholdStopConfirmation);
    EXPECT_FALSE(world.screen().fault("startStream").has_value());
    EXPECT_FALSE(world.audio().fault("createProcessTap").has_value());
    EXPECT_EQ(world.screen().displays.size(), 1u);

    // A permission given alone leaves the other one granted.
    ASSERT_TRUE(world.load({{"permissions", {{"screenRecording", "denied"}}}}, error)) << error;
    EXPECT_EQ(world.screen().screenRecording.state, sim::PermissionSpec::State::denied);
    EXPECT_EQ(world.audio().systemAudio.state, sim::PermissionSpec::State::granted);
}

struct RefusedCase {
    const char* name;
    json patch;
    const char* mentions;  // the error names the key
};

class ScreenWorldRefusalTest : public testing::TestWithParam<RefusedCase> {};

// Every row starts from a fresh world, so the state to be kept is the default one.
TEST_P(ScreenWorldRefusalTest, RefusesTheChangeWholeAndSaysWhy) {
    const auto& c = GetParam();
    sim::World world;
    // Taken before the merge so that a patch applied only in part would show up as a difference.
    const json before = world.document();
    std::string error;
    EXPECT_FALSE(world.merge(c.patch, error));
    EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
    EXPECT_EQ(world.document(), before);
    // The typed settings are checked besides the document, since they could change even when the
    // JSON did not.
    EXPECT_EQ(world.screen().displays.size(), 1u);
}

// Takes any JSON, not just a list, so that a row can put text where the list belongs.
json displays(json list) {
    return {{"displays", std::move(list)}};
}

// The parameters are JSON so that a row can pass text, a fraction or a negative number. The
// defaults are valid, which leaves the argument under test as the only fault.
json display(json id, json width = 640, json height = 480) {
    return {{"id", std::move(id)}, {"width", std::move(width)}, {"height", std::move(height)}};
}

// One more than the 16 allowed. The ids run from 1 to 17 without repeats, so the count is the only
// rule broken and the duplicate check cannot be what refuses it.
json seventeenDisplays() {
    json list = json::array();
    for (int id = 1; id <= 17; ++id) {
        list.push_back(display(id));
    }
    return list;
}

// The numeric rows sit just outside a range: 1 << 32 is 4294967296, one more than an unsigned
// 32-bit id can hold, and 1 << 33 is too wide for a 32-bit fault code. In the duplicate row both
// displays are valid alone, so only comparing them can refuse it. Display errors are expected to
// name the position counted from zero, hence "displays[0]". The last row shows that "stopStream"
// is not an accepted fault name, although "startStream" is.
INSTANTIATE_TEST_SUITE_P(
    Hostile, ScreenWorldRefusalTest,
    testing::Values(
        RefusedCase{"displays_not_a_list", displays("1440x900"), "displays"},
        RefusedCase{"seventeen_displays", displays(seventeenDisplays()), "at most 16"},
        RefusedCase{"display_not_an_object", displays(json::array({1})), "displays[0]"},
        RefusedCase{"display_id_zero", displays(json::array({display(0)})), "displays[0]"},
        RefusedCase{"display_id_negative", displays(json::array({display(-1)})), "displays[0]"},
        RefusedCase{"display_id_past_32_bits",
                    displays(json::array({display(std::uint64_t{1} << 32)})), "displays[0]"},
        RefusedCase{"display_id_as_text", displays(json::array({display("1")})), "displays[0]"},
        RefusedCase{"display_id_twice", displays(json::array({display(3), display(3)})),
                    "appears twice"},
        RefusedCase{"display_width_zero", displays(json::array({display(1, 0)})), "displays[0]"},
        RefusedCase{"display_height_fractional", displays(json::array({display(1, 640, 1.5)})),
                    "displays[0]"},
        RefusedCase{"display_without_height", displays(json::array({{{"id", 1}, {"width", 9}}})),
                    "displays[0]"},
        RefusedCase{"permission_unknown",
                    {{"permissions", {{"screenRecording", "maybe"}}}},
                    "screenRecording"},
        RefusedCase{"permission_ask_without_answer",
                    {{"permissions", {{"screenRecording", {{"ask", 3}}}}}},
                    "screenRecording"},
        RefusedCase{"permission_negative_delay",
                    {{"permissions", {{"screenRecording", {{"ask", "allow"}, {"afterMs", -1}}}}}},
                    "screenRecording"},
        RefusedCase{"permissions_not_an_object", {{"permissions", "granted"}}, "permissions"},
        RefusedCase{
            "fault_code_as_list", {{"faults", {{"startStream", json::array()}}}}, "startStream"},
        RefusedCase{"fault_code_past_32_bits",
                    {{"faults", {{"getShareableContent", std::int64_t{1} << 33}}}},
                    "getShareableContent"},
        RefusedCase{"withhold_as_text",
                    {{"faults", {{"withholdStopConfirmation", "yes"}}}},
                    "withholdStopConfirmation"},
        RefusedCase{"sample_format_unknown",
                    {{"faults", {{"streamSampleFormat", "int24"}}}},
                    "streamSampleFormat"},
        RefusedCase{"sample_format_as_number",
                    {{"faults", {{"streamSampleFormat", 1}}}},
                    "streamSampleFormat"},
        RefusedCase{
            "unknown_fault_still_refused", {{"faults", {{"stopStream", 1}}}}, "stopStream"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
