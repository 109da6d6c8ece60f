/*
 * Keeps one table of the keys a world document may have, and derives from it both the default
 * world and the check for unknown keys. checkWorldKeys walks the document and asks membersOf, at
 * each object, which names the table allows there; a name it does not find is reported with the
 * closest known one from nearestName. Only names are judged here: types, ranges and required keys,
 * which the table states as text, are enforced by the code that parses the values.
 */
#include "world/world_keys.h"

#include "daemon/limits.h"
#include "world/world_ranges.h"

#include <algorithm>
#include <numeric>

namespace sim {
namespace {

using nlohmann::json;

// Type texts that several rows of the table share, so that the same kind of value is described in
// the same words throughout.
constexpr std::string_view permissionType =
    R"("granted", "denied", "deniedSilently" or {"ask": ..., "afterMs": ...})";
constexpr std::string_view kindType = R"("builtIn", "usb", "bluetooth" or "hdmi")";
constexpr std::string_view statusType = "a status: a 32-bit integer or four characters";
// A fault family whose name goes on with a selector.
constexpr std::string_view selectorSuffix = ":SSSS";

}  // namespace

// A key is legal in a document only if it has a row here, so a parser that learns a new key needs
// a row as well, or checkWorldKeys refuses the document before that parser sees it. In a path, "."
// leads to a member of an object and "[]" stands for any element of a list. A default is JSON
// text, and stands only on top-level rows; defaults of nested members are mentioned in the
// descriptions, and the parsers have to supply them.
const std::vector<WorldKey>& worldKeys() {
    // Built once, on the first call, because many texts are put together from the limits and
    // ranges at run time. A shift by 20 turns bytes into MiB, rounding down.
    static const std::vector<WorldKey> keys = {
        {"osVersion", "text", R"("15.1.0")", "major.minor or major.minor.patch, each 0 to 9999",
         "the macOS version the tools read"},
        {"hostTimebase", "object", R"({"denom": 1, "numer": 1})", "",
         "the ratio of host clock ticks to nanoseconds"},
        {"hostTimebase.numer", "integer", "", "1 to 2^32-1", "required"},
        {"hostTimebase.denom", "integer", "", "1 to 2^32-1", "required"},
        {"processes", "list of objects", "[]",
         "at most " + std::to_string(limits::maxWorldProcesses) + ", of which " +
             std::to_string(limits::maxSoundingProcesses) +
             " play a sound at once (runningOutput with a sound)",
         "the processes of the Mac, as the audio server lists them"},
        {"processes[].pid", "integer", "", "32-bit, unique", "required"},
        {"processes[].bundleId", "text", "", "", "none when left out"},
        {"processes[].runningInput", "true or false", "", "", "uses the microphone (false)"},
        {"processes[].runningOutput", "true or false", "", "", "plays audio (false)"},
        {"processes[].sound", "object", "", "one of tone, noise, silence or wav",
         "what it plays while runningOutput (silence)"},
        {"processes[].sound.tone", "number", "", "above 0", "a sine of this many Hz, with level"},
        {"processes[].sound.level", "number", "", "0 to 1",
         "peak amplitude of a tone (required) or a WAV file (1)"},
        {"processes[].sound.noise", "number", "", "0 to 1", "white noise of this peak amplitude"},
        {"processes[].sound.silence", "true", "", "", "silence"},
        {"processes[].sound.channels", "list of integers", "",
         "each " + rangeText(soundChannelRange),
         "the output device's channels it plays on, counted from 0 (every one); a channel the "
         "device does not have carries nothing"},
        {"processes[].sound.wav", "text", "",
         "a regular file of at most " + std::to_string(limits::maxSoundFileBytes >> 20) + " MiB",
         "a WAV file's path, played in a loop"},
        {"processes[].unreadable", "list of four-character selectors", "", "",
         "properties whose reads fail on this process object"},
        {"applications", "list of objects", "[]", "",
         "the running applications, as shareable content and the window server list them"},
        {"applications[].pid", "integer", "", "32-bit, unique", "required"},
        {"applications[].bundleId", "text", "", "", "none when left out"},
        {"applications[].name", "text", "", "", "the localized name; none when left out"},
        {"outputDevices", "list of objects", "[]",
         "at most " + std::to_string(limits::maxOutputDevices),
         "output devices besides an object-form defaultOutput; one of them may be the default"},
        {"outputDevices[].uid", "text", "", "not empty, unique", "required"},
        {"outputDevices[].name", "text", "", "", "its name (the uid)"},
        {"outputDevices[].kind", kindType, "", "", "how it is connected (builtIn)"},
        {"outputDevices[].channels", "integer", "", rangeText(deviceChannelsRange),
         "its channels (2); a tap mixes them down: a mono tap hears their average, a stereo tap "
         "the average of the even-numbered ones on the left and of the odd-numbered ones on the "
         "right"},
        {"outputDevices[].sampleRate", "number", "", rangeText(deviceSampleRateRange),
         "its rate in Hz, a Bluetooth device's music profile (A2DP); required"},
        {"outputDevices[].callSampleRate", "number", "", rangeText(deviceSampleRateRange),
         "a Bluetooth device's call profile (HFP), taken while any process uses the microphone "
         "(24000)"},
        {"defaultOutput", "object, or the uid text of one of outputDevices",
         R"({"name": "Built-in Speakers", "sampleRate": 48000, "uid": "BuiltInSpeakerDevice"})", "",
         "the default output device: an object is a device of its own, with the members of "
         "outputDevices[]"},
        {"defaultOutput.uid", "text", "", "not empty",
         "a new uid is a new device (BuiltInSpeakerDevice)"},
        {"defaultOutput.name", "text", "", "", "its name (Built-in Speakers)"},
        {"defaultOutput.kind", kindType, "", "", "how it is connected (builtIn)"},
        {"defaultOutput.channels", "integer", "", rangeText(deviceChannelsRange),
         "its channels (2)"},
        {"defaultOutput.sampleRate", "number", "", rangeText(deviceSampleRateRange),
         "its rate in Hz; required"},
        {"defaultOutput.callSampleRate", "number", "", rangeText(deviceSampleRateRange),
         "a Bluetooth device's call profile (24000)"},
        {"permissions", "object", R"({"screenRecording": "granted", "systemAudio": "granted"})", "",
         "what the user allows; a permission left out is granted"},
        {"permissions.systemAudio", permissionType, "", "",
         "recording system audio; deniedSilently: no prompt, every call succeeds, taps hear "
         "exact zeros"},
        {"permissions.systemAudio.ask", "text", "", "allow, deny or never",
         "the answer the user gives to the prompt"},
        {"permissions.systemAudio.afterMs", "integer", "",
         rangeText(promptAfterMsRange) + " (a day)", "how long the prompt waits for it (0)"},
        {"permissions.screenRecording", permissionType, "", "",
         "recording the screen; deniedSilently: streams run and hear exact zeros"},
        {"permissions.screenRecording.ask", "text", "", "allow, deny or never",
         "the answer the user gives to the prompt"},
        {"permissions.screenRecording.afterMs", "integer", "",
         rangeText(promptAfterMsRange) + " (a day)", "how long the prompt waits for it (0)"},
        {"io", "object", R"({"framesPerCycle": 512, "hostTimeValid": true})", "",
         "the audio server's IO"},
        {"io.framesPerCycle", "integer", "", rangeText(framesPerCycleRange),
         "frames of each IO cycle; required"},
        {"io.hostTimeValid", "true or false", "", "",
         "whether IO time stamps say their host time is valid; required"},
        {"io.tapFormatId", "four characters", "", "",
         "the format a tap announces (lpcm); its samples stay 32-bit float"},
        {"field", "object", "{}", "",
         "what real Macs were reported to do, each off unless asked for"},
        {"field.tapFormatFollowsDevice", "true or false", "", "",
         "a tap's format follows its device's rate (true); false: it keeps its creation rate "
         "while the aggregate device and its IO follow the device, as reported of Bluetooth "
         "headsets on macOS 14 to 26"},
        {"field.profileSwitchMs", "integer", "", rangeText(profileSwitchMsRange),
         "how long a Bluetooth profile switch takes: the device still reads its old rate while "
         "its IO runs at the new one (300; the reports give no figure)"},
        {"field.silentTapDuringSwitch", "true or false", "", "",
         "a tap made during a profile switch delivers zeros for its whole life (false)"},
        {"field.readOnlyTapDescription", "true or false", "", "",
         "writing the description of a live tap (one whose device runs IO) answers '!hog', as "
         "for a helper without entitlements (false)"},
        {"faults", "object", "{}", "",
         "operations made to fail: each fault's status, 0 or null for none"},
        {"faults.createProcessTap", statusType, "", "", "creating a process tap"},
        {"faults.destroyProcessTap", statusType, "", "", "destroying a process tap"},
        {"faults.readTapFormat", statusType, "", "", "reading a tap's format"},
        {"faults.readTapDescription", statusType, "", "", "reading a tap's description"},
        {"faults.writeTapDescription", statusType, "", "", "writing a tap's description"},
        {"faults.createAggregateDevice", statusType, "", "", "creating an aggregate device"},
        {"faults.destroyAggregateDevice", statusType, "", "", "destroying an aggregate device"},
        {"faults.setNominalSampleRate", statusType, "", "", "setting a device's nominal rate"},
        {"faults.createIOProc", statusType, "", "", "creating an IO proc"},
        {"faults.destroyIOProc", statusType, "", "", "destroying an IO proc"},
        {"faults.deviceStart", statusType, "", "", "starting a device's IO"},
        {"faults.deviceStop", statusType, "", "", "stopping a device's IO"},
        {"faults.addListener:SSSS", statusType, "", "SSSS: a four-character selector",
         "adding a listener for that selector"},
        {"faults.read:SSSS", statusType, "", "SSSS: a four-character selector",
         "reading that property"},
        {"faults.write:SSSS", statusType, "", "SSSS: a four-character selector",
         "writing that property"},
        {"faults.aggregateNeverAlive", "true or false", "", "",
         "new aggregate devices never come alive"},
        {"faults.getShareableContent", "a stream error code", "", "32-bit",
         "asking for shareable content"},
        {"faults.addStreamOutput", "a stream error code", "", "32-bit", "adding a stream output"},
        {"faults.startStream", "a stream error code", "", "32-bit", "starting a stream"},
        {"faults.withholdStopConfirmation", "true or false", "", "",
         "a stop stops delivery but answers that it is not confirmed"},
        {"faults.streamSampleFormat", "text", "",
         "expected, int16, float48k, planar, nullData, shortData or zeroSamples",
         "the layout of running streams' buffers, from the next one on"},
        {"displays", "list of objects", R"([{"height": 900, "id": 1, "width": 1440}])",
         "at most " + std::to_string(limits::maxDisplays), "the displays of shareable content"},
        {"displays[].id", "integer", "", "1 to 2^32-1, unique", "required"},
        {"displays[].width", "integer", "", "1 to 2^31-1", "required"},
        {"displays[].height", "integer", "", "1 to 2^31-1", "required"},
    };
    return keys;
}

// Each top-level row has a default, so the result holds every top-level key. World::replace relies
// on this to complete a candidate before validateWorld looks keys up with `at`.
json defaultWorldFromKeys() {
    json world = json::object();
    for (const auto& key : worldKeys()) {
        // A path with neither "." nor "[" is top-level: "displays" counts, "displays[].id" and
        // "io.framesPerCycle" do not.
        const bool topLevel = key.path.find_first_of(".[") == std::string_view::npos;
        if (topLevel && !key.defaultValue.empty()) {
            // Malformed JSON in a default makes `parse` throw, and as the constructor of World
            // comes through here, no world could then be made.
            world[std::string(key.path)] = json::parse(key.defaultValue);
        }
    }
    return world;
}

// Returns the known name that takes the fewest edits to reach, or an empty text when even that one
// is too far off or `known` is empty. Upper and lower case count as different characters.
std::string nearestName(std::string_view name, const std::vector<std::string>& known) {
    // Levenshtein distance, one row at a time.
    auto distance = [](std::string_view a, std::string_view b) {
        // Before round i, row[j] is the number of edits between the first i - 1 characters of `a`
        // and the first j of `b`. It starts as 0, 1, 2 and so on, since reaching j characters from
        // none takes j insertions.
        std::vector<std::size_t> row(b.size() + 1);
        std::iota(row.begin(), row.end(), std::size_t{0});
        for (std::size_t i = 1; i <= a.size(); ++i) {
            // Keeps the upper left neighbour of the cell to be filled, which the single row is
            // about to overwrite.
            std::size_t diagonal = row[0];
            row[0] = i;
            for (std::size_t j = 1; j <= b.size(); ++j) {
                // Saved before the write below, because the next column needs this old value as
                // its diagonal.
                const std::size_t above = row[j];
                // The cheapest of three ways to get here: drop a character of `a`, add one of `b`,
                // or go on from the diagonal, which is free when the two characters agree.
                row[j] = std::min(
                    {row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
                diagonal = above;
            }
        }
        return row[b.size()];
    };
    std::string best;
    std::size_t bestDistance = 0;
    for (const auto& candidate : known) {
        const std::size_t d = distance(name, candidate);
        // An empty `best` means that nothing has been compared yet, so the first candidate is
        // taken whatever its distance. Later ones must be strictly closer, so a tie goes to the
        // name listed first.
        if (best.empty() || d < bestDistance) {
            best = candidate;
            bestDistance = d;
        }
    }
    // A typo changes a few characters; anything further is another word.
    const std::size_t nearEnough = std::max<std::size_t>(1, name.size() / 3);
    return bestDistance <= nearEnough ? best : std::string();
}

namespace {

// The members a key of `parent` path may have ("" for the top level), as written in the list.
std::vector<std::string> membersOf(std::string_view parent) {
    // Gives direct members only. For the parent "processes[]", the row "processes[].sound" yields
    // "sound", while "processes[].sound.tone" leaves "sound.tone" and is dropped.
    std::vector<std::string> members;
    for (const auto& key : worldKeys()) {
        std::string_view rest = key.path;
        if (!parent.empty()) {
            // The length test comes first, as it makes sure there is a character after the parent
            // to look at. That character must be a dot: "displays[].id" is no member of
            // "displays", because a bracket follows there.
            if (rest.size() <= parent.size() + 1 || rest.substr(0, parent.size()) != parent ||
                rest[parent.size()] != '.') {
                continue;
            }
            rest.remove_prefix(parent.size() + 1);
        }
        // What still holds a dot or a bracket lies deeper than one level. It has a row of its own
        // for the level in between, so nothing is lost.
        if (rest.find_first_of(".[") == std::string_view::npos) {
            members.emplace_back(rest);
        }
    }
    return members;
}

// Whether `name` is one of `members`, a fault family's name standing for any selector.
bool isMember(const std::string& name, const std::vector<std::string>& members) {
    for (const auto& member : members) {
        // An exact match is tried first; it settles every name that does not belong to a fault
        // family.
        if (member == name) {
            return true;
        }
        if (member.ends_with(selectorSuffix)) {
            // Cuts the selector but keeps the colon: "read:SSSS" has 9 characters, less 5 plus 1
            // leaves "read:". A bare "read" therefore does not pass as a member of the family.
            const std::string family = member.substr(0, member.size() - selectorSuffix.size() + 1);
            if (name.starts_with(family)) {
                return true;  // the selector itself is checked where faults are read
            }
        }
    }
    return false;
}

// Carries two paths down. `keyPath` is written as in the table, with "[]" for any element, and
// finds the allowed names; `shownPath` has the real index and goes into the message. A misspelt
// pid in the third process is looked up under "processes[]" and reported as "processes[2].pidd:
// unknown key; did you mean pid?".
bool checkMembers(const json& value, const std::string& keyPath, const std::string& shownPath,
                  std::string& error) {
    if (value.is_array()) {
        // All elements share one `keyPath`, so each is held to the same rows of the table; only
        // the shown index differs.
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (!checkMembers(value[i], keyPath + "[]", shownPath + "[" + std::to_string(i) + "]",
                              error)) {
                return false;
            }
        }
        return true;
    }
    // A plain value has no names to check. That also lets a wrong type through, such as a number
    // where a list belongs, which is left to the parsers.
    if (!value.is_object()) {
        return true;
    }
    // Empty when the table has no rows below this path. An object in such a place is then refused
    // at its first key, without a suggestion, while an empty object passes.
    const std::vector<std::string> members = membersOf(keyPath);
    for (const auto& [name, member] : value.items()) {
        const std::string shown = shownPath.empty() ? name : shownPath + "." + name;
        // The walk ends at the first unknown name, so `error` names a single key even when several
        // are wrong.
        if (!isMember(name, members)) {
            const std::string nearest = nearestName(name, members);
            error = shown + ": unknown key" +
                    (nearest.empty() ? std::string() : "; did you mean " + nearest + "?");
            return false;
        }
        // The name as the document has it, so below a fault family the path holds the real
        // selector and matches no row.
        const std::string path = keyPath.empty() ? name : keyPath + "." + name;
        if (!checkMembers(member, path, shown, error)) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Starts at the top level, where both paths are empty. Keys that are absent are not reported, and
// a document that is no object at all can pass, which is why validateWorld tests for an object
// before it calls this.
bool checkWorldKeys(const json& document, std::string& error) {
    return checkMembers(document, "", "", error);
}

}  // namespace sim
