/*
 * Reads the audio side of a world from a JSON document and answers questions about it afterwards.
 * AudioWorld::parse hands each section to its own helper; a helper writes into the world being
 * built and, at the first thing it cannot accept, puts a text naming the spot into `error` and
 * returns false, which ends the whole parse. The lookups at the end search the parsed lists in
 * order and give null or none when nothing matches.
 */
#include "audio_world.h"

#include "daemon/limits.h"
#include "screen_world.h"
#include "wire/json_fields.h"
#include "world/world_ranges.h"

#include <limits>
#include <set>

namespace sim {
namespace {

using nlohmann::json;

// Names of the operations a fault can be set on, besides the per-selector families.
const std::set<std::string>& faultableOperations() {
    static const std::set<std::string> names = {
        "createProcessTap",       "destroyProcessTap",    "readTapFormat",
        "readTapDescription",     "writeTapDescription",  "createAggregateDevice",
        "destroyAggregateDevice", "setNominalSampleRate", "createIOProc",
        "destroyIOProc",          "deviceStart",          "deviceStop"};
    return names;
}

std::optional<double> levelOf(const json& value) {
    return wire::numberIn(value, 0.0, 1.0);
}

// A missing key and a null both mean no text, and clear whatever `out` held; any other type is an
// error, located as in `processes[2].bundleId must be a text`. The key is looked for first because
// a const JSON object must not be indexed with an absent key.
bool optionalText(const json& entry, const char* key, std::optional<std::string>& out,
                  const std::string& where, std::string& error) {
    if (!entry.contains(key) || entry[key].is_null()) {
        out.reset();
        return true;
    }
    if (!entry[key].is_string()) {
        error = where + "." + key + " must be a text";
        return false;
    }
    out = entry[key].get<std::string>();
    return true;
}

// A missing key writes false, so a flag whose default is true has to be set again by the caller,
// as parseField does. Unlike in optionalText, null is an error.
bool optionalFlag(const json& entry, const char* key, bool& out, const std::string& where,
                  std::string& error) {
    if (!entry.contains(key)) {
        out = false;
        return true;
    }
    if (!entry[key].is_boolean()) {
        error = where + "." + key + " must be true or false";
        return false;
    }
    out = entry[key].get<bool>();
    return true;
}

bool parseSound(const json& sound, SoundSpec& out, const std::string& where, std::string& error) {
    // Set in advance so that each refusal below can simply return false; it is cleared once
    // everything has passed.
    error = where +
            " must be {\"tone\": Hz, \"level\": 0..1}, {\"noise\": 0..1}, "
            "{\"silence\": true} or {\"wav\": path}";
    if (!sound.is_object()) {
        return false;
    }
    out = SoundSpec{};
    // The first key found in the order tone, noise, silence, wav decides the kind, and the keys of
    // the later kinds are ignored: an object with both a tone and a wav is a tone.
    if (sound.contains("tone")) {
        // Any frequency above 0 Hz: the smallest positive double is the lowest.
        const auto frequencyHz =
            wire::numberIn(sound["tone"], std::numeric_limits<double>::denorm_min(),
                           std::numeric_limits<double>::max());
        // A tone has no default level: leaving it out fails, whereas a wav without one gets 1.0.
        const auto level = sound.contains("level") ? levelOf(sound["level"]) : std::nullopt;
        if (!frequencyHz || !level) {
            return false;
        }
        out.kind = SoundSpec::Kind::tone;
        out.frequencyHz = *frequencyHz;
        out.level = *level;
    } else if (sound.contains("noise")) {
        const auto level = levelOf(sound["noise"]);
        if (!level) {
            return false;
        }
        out.kind = SoundSpec::Kind::noise;
        out.level = *level;
    } else if (sound.contains("silence")) {
        if (sound["silence"] != true) {
            return false;
        }
        out.kind = SoundSpec::Kind::silence;
    } else if (sound.contains("wav")) {
        const auto level = sound.contains("level") ? levelOf(sound["level"]) : 1.0;
        if (!sound["wav"].is_string() || !level) {
            return false;
        }
        out.kind = SoundSpec::Kind::wav;
        out.wavPath = sound["wav"].get<std::string>();
        out.level = *level;
    } else {
        return false;
    }
    if (sound.contains("channels")) {
        const auto& channels = sound["channels"];
        error = where + ".channels must be a list of device channels, each " +
                rangeText(soundChannelRange);
        if (!channels.is_array()) {
            return false;
        }
        // An empty list ends up like a missing key, with no channels recorded; order and repeats
        // are kept.
        for (const auto& channel : channels) {
            const auto number = valueIn(channel, soundChannelRange);
            if (!number) {
                return false;
            }
            out.channels.push_back(*number);
        }
    }
    error.clear();
    return true;
}

// Fills a process from one entry, of which only the pid is required. A bad pid is refused before
// `out` is touched; later failures leave it partly filled, so the caller has to drop it when false
// comes back.
bool parseProcess(const json& entry, ProcessSpec& out, const std::string& where,
                  std::string& error) {
    const auto pid = entry.is_object() && entry.contains("pid")
                         ? wire::writtenIntegerIn<std::int32_t>(entry["pid"])
                         : std::nullopt;
    if (!pid) {
        error = where + " must be an object with a 32-bit \"pid\"";
        return false;
    }
    out = ProcessSpec{};
    out.pid = *pid;
    if (!optionalText(entry, "bundleId", out.bundleId, where, error) ||
        !optionalFlag(entry, "runningInput", out.runningInput, where, error) ||
        !optionalFlag(entry, "runningOutput", out.runningOutput, where, error)) {
        return false;
    }
    if (entry.contains("sound") &&
        !parseSound(entry["sound"], out.sound, where + ".sound", error)) {
        return false;
    }
    if (entry.contains("unreadable")) {
        const auto& list = entry["unreadable"];
        if (!list.is_array()) {
            error = where + ".unreadable must be a list of four-character selectors";
            return false;
        }
        for (const auto& selector : list) {
            const auto code =
                selector.is_string() ? fourCharCodeOf(selector.get<std::string>()) : std::nullopt;
            if (!code) {
                error = where + ".unreadable must be a list of four-character selectors";
                return false;
            }
            out.unreadable.push_back(*code);
        }
    }
    return true;
}

bool parseProcesses(const json& list, std::vector<ProcessSpec>& out, std::string& error) {
    if (!list.is_array()) {
        error = "processes must be a list";
        return false;
    }
    // Tested before the loop, so no entry of an overlong list is parsed.
    if (list.size() > limits::maxWorldProcesses) {
        error = "processes lists " + std::to_string(list.size()) +
                " processes, over the limit of " + std::to_string(limits::maxWorldProcesses);
        return false;
    }
    std::set<std::int32_t> pids;
    std::size_t sounding = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        ProcessSpec process;
        if (!parseProcess(list[i], process, "processes[" + std::to_string(i) + "]", error)) {
            return false;
        }
        // Pids have to be unique because AudioWorld::process gives the first match, and a second
        // entry could never be reached.
        if (!pids.insert(process.pid).second) {
            error = "processes: pid " + std::to_string(process.pid) + " appears twice";
            return false;
        }
        // The counter rises only for a process that runs output and has a sound, the same test by
        // which renderStreamAudio chooses what to mix. It is raised before the comparison, so
        // exactly the limit gets through: with a limit of 2, the third sounding process fails.
        if (process.runningOutput && process.sound.kind != SoundSpec::Kind::silence &&
            ++sounding > limits::maxSoundingProcesses) {
            error = "processes: more than " + std::to_string(limits::maxSoundingProcesses) +
                    " play a sound at once (runningOutput with a sound), the limit";
            return false;
        }
        out.push_back(std::move(process));
    }
    return true;
}

bool parseApplications(const json& list, std::vector<ApplicationSpec>& out, std::string& error) {
    if (!list.is_array()) {
        error = "applications must be a list";
        return false;
    }
    // Holds the pids of applications only: one may share its pid with an entry of the process
    // list.
    std::set<std::int32_t> pids;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string where = "applications[" + std::to_string(i) + "]";
        const auto& entry = list[i];
        const auto pid = entry.is_object() && entry.contains("pid")
                             ? wire::writtenIntegerIn<std::int32_t>(entry["pid"])
                             : std::nullopt;
        if (!pid) {
            error = where + " must be an object with a 32-bit \"pid\"";
            return false;
        }
        ApplicationSpec application;
        application.pid = *pid;
        if (!optionalText(entry, "bundleId", application.bundleId, where, error) ||
            !optionalText(entry, "name", application.name, where, error)) {
            return false;
        }
        if (!pids.insert(application.pid).second) {
            error = "applications: pid " + std::to_string(application.pid) + " appears twice";
            return false;
        }
        out.push_back(std::move(application));
    }
    return true;
}

bool parseField(const json& field, FieldSpec& out, std::string& error) {
    out = FieldSpec{};
    if (!field.is_object()) {
        error = "field must be an object";
        return false;
    }
    for (const auto& [name, flag] :
         {std::pair{"tapFormatFollowsDevice", &out.tapFormatFollowsDevice},
          std::pair{"silentTapDuringSwitch", &out.silentTapDuringSwitch},
          std::pair{"readOnlyTapDescription", &out.readOnlyTapDescription}}) {
        if (!optionalFlag(field, name, *flag, "field", error)) {
            return false;
        }
    }
    // optionalFlag has just written false for the missing key, while this flag is on unless turned
    // off: an empty field object gives true here and false for the other two.
    if (!field.contains("tapFormatFollowsDevice")) {
        out.tapFormatFollowsDevice = true;
    }
    if (field.contains("profileSwitchMs")) {
        const auto ms = valueIn(field["profileSwitchMs"], profileSwitchMsRange);
        if (!ms) {
            error =
                "field.profileSwitchMs must be an integer from " + rangeText(profileSwitchMsRange);
            return false;
        }
        out.profileSwitchMs = *ms;
    }
    return true;
}

// Needs both framesPerCycle and hostTimeValid, and prepares its error text in advance as
// parseSound does, since every failure here calls for the same words.
bool parseIo(const json& io, IoSpec& out, std::string& error) {
    error = "io must be {\"framesPerCycle\": " + rangeText(framesPerCycleRange) +
            ", \"hostTimeValid\": true|false, \"tapFormatId\": four characters (optional)}";
    if (!io.is_object() || !io.contains("framesPerCycle") || !io.contains("hostTimeValid") ||
        !io["hostTimeValid"].is_boolean()) {
        return false;
    }
    const auto frames = valueIn(io["framesPerCycle"], framesPerCycleRange);
    if (!frames) {
        return false;
    }
    out.framesPerCycle = *frames;
    out.hostTimeValid = io["hostTimeValid"].get<bool>();
    out.tapFormatId = "lpcm";
    // Checked for being four bytes long, but kept as text and not as a number.
    if (io.contains("tapFormatId")) {
        if (!io["tapFormatId"].is_string() ||
            !fourCharCodeOf(io["tapFormatId"].get<std::string>())) {
            return false;
        }
        out.tapFormatId = io["tapFormatId"].get<std::string>();
    }
    error.clear();
    return true;
}

// Sorts the keys of the faults object into four kinds: those of the screen capture, which are
// skipped; the one true-or-false switch; names of whole operations; and pairs of family and
// selector. The last two are stored with their status in out.faults.
bool parseFaults(const json& faults, AudioWorld& out, std::string& error) {
    if (!faults.is_object()) {
        error = "faults must be an object";
        return false;
    }
    for (const auto& [name, value] : faults.items()) {
        // The screen-capture service's faults share the object; its world reads them.
        if (isScreenFaultKey(name)) {
            continue;
        }
        if (name == "aggregateNeverAlive") {
            if (!value.is_boolean()) {
                error = "faults.aggregateNeverAlive must be true or false";
                return false;
            }
            out.aggregateNeverAlive = value.get<bool>();
            continue;
        }
        // Splits at the first colon: `read:abcd` gives the family `read` and the selector `abcd`,
        // while `deviceStart` has no colon and must be in the fixed list.
        const auto colon = name.find(':');
        const bool perSelector = colon != std::string::npos;
        const std::string family = perSelector ? name.substr(0, colon) : name;
        const bool known =
            perSelector ? (family == "addListener" || family == "read" || family == "write") &&
                              fourCharCodeOf(name.substr(colon + 1)).has_value()
                        : faultableOperations().count(name) != 0;
        if (!known) {
            error = "faults: unknown operation " + name;
            return false;
        }
        const std::optional<std::int32_t> status = faultStatusOf(value);
        if (!status) {
            error = "faults." + name + " must be a 32-bit status or a four-character code";
            return false;
        }
        // Kept under the whole name, selector included, which is also what AudioWorld::fault has
        // to be asked with.
        out.faults[name] = *status;
    }
    return true;
}

}  // namespace

// Packs the four bytes with the first one highest: `lpcm` becomes 0x6C70636D. The length is
// counted in bytes, so a non-ASCII letter in UTF-8 takes more than one of the four places. The
// cast keeps a byte from 0x80 up from being sign-extended over the others.
std::optional<std::uint32_t> fourCharCodeOf(const std::string& text) {
    if (text.size() != 4) {
        return std::nullopt;
    }
    std::uint32_t code = 0;
    for (const char c : text) {
        code = (code << 8) | static_cast<unsigned char>(c);
    }
    return code;
}

// Takes a 32-bit integer or a four-character text. A text whose first byte is 0x80 or above comes
// out negative, being the same 32 bits read as signed.
std::optional<std::int32_t> faultStatusOf(const json& value) {
    if (const auto status = wire::writtenIntegerIn<std::int32_t>(value)) {
        return status;
    }
    if (value.is_string()) {
        if (const auto code = fourCharCodeOf(value.get<std::string>())) {
            return static_cast<std::int32_t>(*code);
        }
    }
    return std::nullopt;
}

// Works on a world of its own and moves it into `out` at the end, so a failure leaves `out` as it
// was. The document has to hold every section asked for with `at`, which throws for a missing key
// instead of returning false. The chain stops at the first failure, so `error` tells of the
// earliest bad section in this order.
bool AudioWorld::parse(const nlohmann::json& document, AudioWorld& out, std::string& error) {
    AudioWorld world;
    if (!parseProcesses(document.at("processes"), world.processes, error) ||
        !parseApplications(document.at("applications"), world.applications, error) ||
        !parsePermission(document.at("permissions"), "systemAudio", world.systemAudio, error,
                         /*silentDenialAllowed=*/true) ||
        !parseIo(document.at("io"), world.io, error) ||
        !parseField(document.at("field"), world.field, error) ||
        !parseFaults(document.at("faults"), world, error)) {
        return false;
    }
    std::string defaultUid;
    if (!parseOutputDevices(document, world.outputDevices, defaultUid, error)) {
        return false;
    }
    // Dereferenced without a test, so this relies on parseOutputDevices leaving the uid of a
    // device it has listed.
    world.defaultOutput = *world.outputDevice(defaultUid);
    out = std::move(world);
    return true;
}

// A stored status of 0 counts as no fault, just like a missing entry: with `deviceStart` set to 0
// the answer is none. A caller that gets a value therefore gets a nonzero one.
std::optional<std::int32_t> scriptedFault(const std::map<std::string, std::int32_t>& faults,
                                          const std::string& operation) {
    const auto found = faults.find(operation);
    if (found == faults.end() || found->second == 0) {
        return std::nullopt;
    }
    return found->second;
}

std::optional<std::int32_t> AudioWorld::fault(const std::string& operation) const {
    return scriptedFault(faults, operation);
}

// The pointer leads into the world's own list, so it holds only while that list is unchanged;
// parsing a new world into this one ends it.
const ProcessSpec* AudioWorld::process(std::int32_t pid) const {
    for (const auto& process : processes) {
        if (process.pid == pid) {
            return &process;
        }
    }
    return nullptr;
}

const ApplicationSpec* AudioWorld::application(std::int32_t pid) const {
    for (const auto& application : applications) {
        if (application.pid == pid) {
            return &application;
        }
    }
    return nullptr;
}

const OutputDeviceSpec* AudioWorld::outputDevice(const std::string& uid) const {
    for (const auto& device : outputDevices) {
        if (device.uid == uid) {
            return &device;
        }
    }
    return nullptr;
}

// Looks at runningInput alone: a process that only plays does not count, and an empty list gives
// false.
bool AudioWorld::anyRunningInput() const {
    for (const auto& process : processes) {
        if (process.runningInput) {
            return true;
        }
    }
    return false;
}

}  // namespace sim
