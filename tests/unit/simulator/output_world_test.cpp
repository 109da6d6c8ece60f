// The output devices of the world: today's single default object keeps working beside the list,
// a text default names a listed device, bad devices are refused whole with the key named, the
// actions' patches keep the document valid (a removed default hands the default on, the last
// device stays), and what a tap hears of a device's channels.
#include "core_audio/tap_audio.h"
#include "world/world.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using Kind = sim::OutputDeviceSpec::Kind;

// The other cases here lean on these defaults: the refusal cases start from this untouched world,
// and the removal and default-change cases name BuiltInSpeakerDevice as the default they move away
// from.
TEST(OutputWorld, TheDefaultWorldHasTheBuiltInSpeakersAndNoFieldBehaviour) {
    const sim::World world;
    const auto& audio = world.audio();
    // The default device is itself an entry of the parsed device list, so a world to which nothing
    // was added still has one device, not none.
    ASSERT_EQ(audio.outputDevices.size(), 1U);
    EXPECT_EQ(audio.defaultOutput.uid, "BuiltInSpeakerDevice");
    EXPECT_EQ(audio.defaultOutput.kind, Kind::builtIn);
    EXPECT_EQ(audio.defaultOutput.channels, 2U);
    EXPECT_EQ(audio.defaultOutput.sampleRate, 48000);
    EXPECT_TRUE(audio.field.tapFormatFollowsDevice);
    EXPECT_FALSE(audio.field.silentTapDuringSwitch);
    EXPECT_FALSE(audio.field.readOnlyTapDescription);
}

// Follows one world through both forms of defaultOutput. The first merge leaves the object form in
// place and only adds to the list; the second replaces the object with a text, which has to match
// the uid of a listed device.
TEST(OutputWorld, AListedDefaultIsNamedByItsUidBesideAnObjectFormDevice) {
    sim::World world;
    std::string error;
    ASSERT_TRUE(world.merge({{"outputDevices",
                              {{{"uid", "Headset"},
                                {"kind", "bluetooth"},
                                {"sampleRate", 48000},
                                {"callSampleRate", 16000}}}}},
                            error))
        << error;
    // One listed entry makes two devices, because the object-form default counts beside the list.
    EXPECT_EQ(world.audio().outputDevices.size(), 2U);
    EXPECT_EQ(world.audio().defaultOutput.uid, "BuiltInSpeakerDevice");
    // The object was the only place that described the built-in speakers, so overwriting it with a
    // text takes them out of the world: two devices become one. A bare merge does this;
    // sim::defaultDevicePatch, tested below, keeps the old default plugged in.
    ASSERT_TRUE(world.merge({{"defaultOutput", "Headset"}}, error)) << error;
    EXPECT_EQ(world.audio().outputDevices.size(), 1U) << "the object-form device was replaced";
    EXPECT_EQ(world.audio().defaultOutput.kind, Kind::bluetooth);
    EXPECT_EQ(world.audio().defaultOutput.callSampleRate, 16000);
    EXPECT_EQ(world.audio().defaultOutput.name, "Headset") << "a listed device's name is its uid";
}

// One patch that a default world must refuse. Each patch should hold a single fault, or the error
// could name a different key from the one the case is about.
struct RefusedCase {
    const char* name;
    json patch;
    // A part of the error text, not the whole of it: enough to show which key or uid was at fault.
    const char* mentions;
};

class OutputWorldRefusalTest : public testing::TestWithParam<RefusedCase> {};

TEST_P(OutputWorldRefusalTest, RefusesTheChangeWholeAndSaysWhy) {
    const auto& c = GetParam();
    sim::World world;
    // Taken before the merge and compared after it, so that a patch applied in part shows up even
    // though merge returned false.
    const json before = world.document();
    std::string error;
    EXPECT_FALSE(world.merge(c.patch, error));
    EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
    EXPECT_EQ(world.document(), before);
}

// Builds a patch that lists one valid device with the given changes applied as a JSON merge patch.
// A null removes a key, so {"uid", nullptr} yields a device without a uid, while {"uid", ""}
// yields one whose uid is empty. Other values replace a key or add one, such as channels 9 beside
// the valid uid and rate.
json device(json changes) {
    json entry = {{"uid", "Usb"}, {"sampleRate", 44100}};
    entry.merge_patch(changes);
    return {{"outputDevices", json::array({entry})}};
}

// Several numbers sit just past a limit, so that moving the limit by one breaks a case: 7999 and
// 384001 for the rate, 0 and 9 for the channel count, 10001 for the switch time. Sound channels
// count from zero, so channel 8 is the ninth and is refused although a count of 8 is not what
// fails here. A uid may be neither listed twice nor shared with the object-form default.
INSTANTIATE_TEST_SUITE_P(
    Documents, OutputWorldRefusalTest,
    testing::Values(
        RefusedCase{"default_names_no_device", {{"defaultOutput", "Nowhere"}}, "Nowhere"},
        RefusedCase{"default_neither_object_nor_text", {{"defaultOutput", 3}}, "defaultOutput"},
        RefusedCase{"list_not_a_list", {{"outputDevices", "Usb"}}, "outputDevices"},
        RefusedCase{"device_without_uid", device({{"uid", nullptr}}), "outputDevices[0].uid"},
        RefusedCase{"device_empty_uid", device({{"uid", ""}}), "outputDevices[0].uid"},
        RefusedCase{"device_without_rate", device({{"sampleRate", nullptr}}), "sampleRate"},
        RefusedCase{"rate_below_8k", device({{"sampleRate", 7999}}), "sampleRate"},
        RefusedCase{"rate_above_384k", device({{"sampleRate", 384001}}), "sampleRate"},
        RefusedCase{"nine_channels", device({{"channels", 9}}), "channels"},
        RefusedCase{"no_channels", device({{"channels", 0}}), "channels"},
        RefusedCase{"fractional_channels", device({{"channels", 2.5}}), "channels"},
        RefusedCase{"unknown_kind", device({{"kind", "firewire"}}), "kind"},
        RefusedCase{"call_rate_out_of_range", device({{"callSampleRate", 4000}}), "callSampleRate"},
        RefusedCase{"uid_of_the_object_default", device({{"uid", "BuiltInSpeakerDevice"}}),
                    "uid alone"},
        RefusedCase{
            "uid_twice",
            {{"outputDevices",
              {{{"uid", "A"}, {"sampleRate", 48000}}, {{"uid", "A"}, {"sampleRate", 44100}}}}},
            "appears twice"},
        RefusedCase{"sound_channel_past_eight",
                    {{"processes", {{{"pid", 1}, {"sound", {{"noise", 0.1}, {"channels", {8}}}}}}}},
                    "channels"},
        RefusedCase{"switch_longer_than_ten_seconds",
                    {{"field", {{"profileSwitchMs", 10001}}}},
                    "profileSwitchMs"},
        RefusedCase{"follow_setting_not_a_flag",
                    {{"field", {{"tapFormatFollowsDevice", "no"}}}},
                    "tapFormatFollowsDevice"}),
    [](const auto& test) { return std::string(test.param.name); });

// The world after each action's patch; the default's uid and the devices' uids in order.
struct PatchCase {
    const char* name;
    // Merged into a default world first; an empty object leaves that world as it is, with the
    // built-in speakers as its single device.
    json world;
    // Gets the whole document and returns the change to merge into it, or nullopt when the action
    // cannot be done.
    std::function<std::optional<json>(const json&)> patch;
    std::string defaultUid;  // empty: the patch is refused
    // The order counts, since the vectors are compared element by element. Not looked at when the
    // patch is refused.
    std::vector<std::string> uids;
};

class OutputPatchTest : public testing::TestWithParam<PatchCase> {};

// Computes the patch from the document as it stands after the case's world is merged, then merges
// it back into the same world. Passing that second merge is the proof of validity, as it runs the
// same checks that refuse bad documents above.
TEST_P(OutputPatchTest, KeepsTheDocumentValid) {
    const auto& c = GetParam();
    sim::World world;
    std::string error;
    ASSERT_TRUE(world.merge(c.world, error)) << error;
    const auto patch = c.patch(world.document());
    // A refused patch holds no value, so the test has to end here, before the patch is
    // dereferenced.
    if (c.defaultUid.empty()) {
        EXPECT_FALSE(patch.has_value());
        return;
    }
    ASSERT_TRUE(patch.has_value());
    ASSERT_TRUE(world.merge(*patch, error)) << error << " " << patch->dump();
    EXPECT_EQ(world.audio().defaultOutput.uid, c.defaultUid);
    std::vector<std::string> uids;
    for (const auto& device : world.audio().outputDevices) {
        uids.push_back(device.uid);
    }
    EXPECT_EQ(uids, c.uids);
}

// The default is listed last and the built-in device second, so a fallback to the built-in one
// cannot be mistaken for a fallback to the first in the list.
const json threeDevices = {{"outputDevices",
                            {{{"uid", "Hdmi"}, {"kind", "hdmi"}, {"sampleRate", 48000}},
                             {{"uid", "Desk"}, {"kind", "builtIn"}, {"sampleRate", 44100}},
                             {{"uid", "Headset"}, {"kind", "bluetooth"}, {"sampleRate", 48000}}}},
                           {"defaultOutput", "Headset"}};

// Removing the default prefers a built-in device: without Headset the default is Desk, although
// Hdmi comes first. With no built-in device left, the first remaining one takes over, as Hdmi does
// for Usb. Making Usb the default in place of the object form moves the speakers into the list
// ahead of it, giving BuiltInSpeakerDevice, Usb. An unknown uid and the removal of the last device
// give no patch.
INSTANTIATE_TEST_SUITE_P(
    Actions, OutputPatchTest,
    testing::Values(
        PatchCase{"removed_default_goes_to_the_built_in",
                  threeDevices,
                  [](const json& d) { return sim::removeDevicePatch(d, "Headset"); },
                  "Desk",
                  {"Hdmi", "Desk"}},
        PatchCase{"removed_default_without_built_in_goes_to_the_first",
                  {{"outputDevices",
                    {{{"uid", "Hdmi"}, {"kind", "hdmi"}, {"sampleRate", 48000}},
                     {{"uid", "Usb"}, {"kind", "usb"}, {"sampleRate", 48000}}}},
                   {"defaultOutput", "Usb"}},
                  [](const json& d) { return sim::removeDevicePatch(d, "Usb"); },
                  "Hdmi",
                  {"Hdmi"}},
        PatchCase{"removed_object_default_goes_to_a_listed_one",
                  {{"outputDevices", {{{"uid", "Usb"}, {"kind", "usb"}, {"sampleRate", 96000}}}}},
                  [](const json& d) { return sim::removeDevicePatch(d, "BuiltInSpeakerDevice"); },
                  "Usb",
                  {"Usb"}},
        PatchCase{"another_device_removed_keeps_the_default",
                  threeDevices,
                  [](const json& d) { return sim::removeDevicePatch(d, "Hdmi"); },
                  "Headset",
                  {"Desk", "Headset"}},
        PatchCase{"the_last_device_stays",
                  json::object(),
                  [](const json& d) { return sim::removeDevicePatch(d, "BuiltInSpeakerDevice"); },
                  "",
                  {}},
        PatchCase{"unknown_device",
                  threeDevices,
                  [](const json& d) { return sim::removeDevicePatch(d, "Nowhere"); },
                  "",
                  {}},
        PatchCase{"rate_of_a_listed_device",
                  threeDevices,
                  [](const json& d) { return sim::sampleRatePatch(d, "Desk", 96000); },
                  "Headset",
                  {"Hdmi", "Desk", "Headset"}},
        PatchCase{"object_default_stays_plugged_in_when_another_becomes_default",
                  {{"outputDevices", {{{"uid", "Usb"}, {"kind", "usb"}, {"sampleRate", 96000}}}}},
                  [](const json& d) { return sim::defaultDevicePatch(d, "Usb"); },
                  "Usb",
                  {"BuiltInSpeakerDevice", "Usb"}},
        PatchCase{"default_names_a_listed_device",
                  threeDevices,
                  [](const json& d) { return sim::defaultDevicePatch(d, "Hdmi"); },
                  "Hdmi",
                  {"Hdmi", "Desk", "Headset"}}),
    [](const auto& test) { return std::string(test.param.name); });

struct WeightCase {
    const char* name;
    // Zero-based channels of the device that the sound plays on; empty means all of them.
    std::vector<std::uint32_t> soundChannels;
    std::uint32_t deviceChannels;
    std::uint32_t tapChannels;
    // The left and right weights; a mono tap has the same value in both. No value means that the
    // sound reaches each tap channel whole, which is not the same as weights of zero, where
    // nothing is heard.
    std::optional<std::array<float, 2>> weights;
};

class TapChannelWeightTest : public testing::TestWithParam<WeightCase> {};

TEST_P(TapChannelWeightTest, MixesTheDevicesChannelsDownToTheTaps) {
    const auto& c = GetParam();
    // The floats are compared exactly, without a tolerance, so expected weights are written as
    // single-precision expressions such as 2.0F / 3 rather than rounded decimals.
    EXPECT_EQ(sim::core_audio::tapChannelWeights(c.soundChannels, c.deviceChannels, c.tapChannels),
              c.weights);
}

using Weights = std::array<float, 2>;

// A weight is the share of the channels feeding a tap channel that carry the sound. A mono tap is
// fed by all of them: channel 0 of 8 gives 1/8, channels 0 and 3 of 6 give 2/6. In a stereo tap
// the even channels feed the left and the odd ones the right: of 6, channels 0 and 2 are two of
// the left's three (0, 2, 4), giving 2/3, and none of the right's. Naming all the channels equals
// naming none.
INSTANTIATE_TEST_SUITE_P(
    Devices, TapChannelWeightTest,
    testing::Values(
        WeightCase{"every_channel_reaches_every_tap_channel_whole", {}, 8, 1, std::nullopt},
        WeightCase{"all_channels_named_is_every_channel", {0, 1, 2, 3, 4, 5}, 6, 2, std::nullopt},
        WeightCase{"mono_tap_averages_eight_channels", {0}, 8, 1, Weights{0.125F, 0.125F}},
        WeightCase{"mono_tap_averages_six_channels", {0, 3}, 6, 1, Weights{1.0F / 3, 1.0F / 3}},
        WeightCase{"stereo_tap_takes_even_left_odd_right", {0, 2}, 6, 2, Weights{2.0F / 3, 0.0F}},
        WeightCase{"stereo_tap_of_a_stereo_device", {1}, 2, 2, Weights{0.0F, 1.0F}},
        WeightCase{"one_channel_device_feeds_both", {0}, 1, 2, std::nullopt},
        WeightCase{"channel_the_device_lacks_carries_nothing", {7}, 2, 1, Weights{0.0F, 0.0F}}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
