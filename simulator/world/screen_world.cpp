/*
 * Reads the screen keys of a world document into a ScreenWorld and answers lookups on the result.
 * ScreenWorld::parse takes the displays, then the permission, then the faults, and stops at the
 * first one that fails. The fault names are shared by parseFaults, which reads their values, and
 * isScreenFaultKey, which tells other code whose key it is, so a new fault has to be known to
 * both.
 */
#include "screen_world.h"

#include "daemon/limits.h"
#include "wire/json_fields.h"

#include <array>
#include <limits>
#include <set>
#include <utility>

namespace sim {
namespace {

using nlohmann::json;

using limits::maxDisplays;

// The faults whose value is an error code. The other two screen faults have values of their own
// kinds and are matched by name.
const std::set<std::string>& statusFaults() {
    static const std::set<std::string> names = {"getShareableContent", "addStreamOutput",
                                                "startStream"};
    return names;
}

constexpr const char* withholdKey = "withholdStopConfirmation";
constexpr const char* sampleFormatKey = "streamSampleFormat";

// A new format needs a row here and a larger array size, and its name in the error text of
// parseFaults, which is written out by hand.
constexpr std::array<std::pair<const char*, StreamSampleFormat>, 7> sampleFormatNames = {{
    {"expected", StreamSampleFormat::expected},
    {"int16", StreamSampleFormat::int16},
    {"float48k", StreamSampleFormat::float48k},
    {"planar", StreamSampleFormat::planar},
    {"nullData", StreamSampleFormat::nullData},
    {"shortData", StreamSampleFormat::shortData},
    {"zeroSamples", StreamSampleFormat::zeroSamples},
}};

// Appends to `out` as it goes, so after a failure `out` holds the displays before the bad one;
// ScreenWorld::parse passes a scratch record for that reason.
bool parseDisplays(const json& list, std::vector<DisplaySpec>& out, std::string& error) {
    if (!list.is_array() || list.size() > maxDisplays) {
        error = "displays must be a list of at most " + std::to_string(maxDisplays) +
                " {\"id\", \"width\", \"height\"}";
        return false;
    }
    std::set<std::uint32_t> ids;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto& entry = list[i];
        const std::string where = "displays[" + std::to_string(i) + "]";
        constexpr auto maxSide = std::int64_t{std::numeric_limits<std::int32_t>::max()};
        const bool isObject = entry.is_object();
        // The object and key tests come first because `[]` on a const JSON value must not be asked
        // for a missing key. An entry that fails them ends as an empty optional, like a number out
        // of range, so one test below covers every case.
        const auto id = isObject && entry.contains("id")
                            ? wire::writtenIntegerIn<std::uint32_t>(entry["id"], 1)
                            : std::nullopt;
        const auto width = isObject && entry.contains("width")
                               ? wire::writtenIntegerIn<std::int64_t>(entry["width"], 1, maxSide)
                               : std::nullopt;
        const auto height = isObject && entry.contains("height")
                                ? wire::writtenIntegerIn<std::int64_t>(entry["height"], 1, maxSide)
                                : std::nullopt;
        if (!id || !width || !height) {
            error = where +
                    " must be {\"id\": a positive 32-bit number, \"width\": W, \"height\": H} "
                    "with positive W and H";
            return false;
        }
        DisplaySpec display{*id, *width, *height};
        // `insert` reports false for an id already in the set: ids 1, 2, 1 fail at the third
        // entry.
        if (!ids.insert(display.id).second) {
            error = "displays: id " + std::to_string(display.id) + " appears twice";
            return false;
        }
        out.push_back(display);
    }
    return true;
}

// A name that matches no branch is passed over without an error, since the same object also holds
// the audio part's faults.
bool parseFaults(const json& faults, ScreenWorld& out, std::string& error) {
    // The audio part has already checked that faults is an object.
    for (const auto& [name, value] : faults.items()) {
        if (statusFaults().count(name) != 0) {
            const auto status = faultStatusOf(value);
            if (!status) {
                error = "faults." + name + " must be a 32-bit error code";
                return false;
            }
            out.faults[name] = *status;
        } else if (name == withholdKey) {
            if (!value.is_boolean()) {
                error = std::string("faults.") + withholdKey + " must be true or false";
                return false;
            }
            out.withholdStopConfirmation = value.get<bool>();
        } else if (name == sampleFormatKey) {
            bool known = false;
            for (const auto& [text, format] : sampleFormatNames) {
                // A value that is not a text equals none of the names, so it ends in the same
                // error as an unknown name.
                if (value == text) {
                    out.streamSampleFormat = format;
                    known = true;
                }
            }
            if (!known) {
                error = std::string("faults.") + sampleFormatKey +
                        " must be one of expected, int16, float48k, planar, nullData, "
                        "shortData, zeroSamples";
                return false;
            }
        }
    }
    return true;
}

}  // namespace

bool isScreenFaultKey(const std::string& name) {
    return statusFaults().count(name) != 0 || name == withholdKey || name == sampleFormatKey;
}

// Needs a document that has all three keys, because `at` throws on a missing one; World::replace
// fills them in first. Everything is read into a local record, so `out` changes only on success.
bool ScreenWorld::parse(const json& document, ScreenWorld& out, std::string& error) {
    ScreenWorld world;
    const auto& faults = document.at("faults");
    if (!parseDisplays(document.at("displays"), world.displays, error) ||
        !parsePermission(document.at("permissions"), "screenRecording", world.screenRecording,
                         error,
                         /*silentDenialAllowed=*/true) ||
        (faults.is_object() && !parseFaults(faults, world, error))) {
        return false;
    }
    out = std::move(world);
    return true;
}

std::optional<std::int32_t> ScreenWorld::fault(const std::string& operation) const {
    return scriptedFault(faults, operation);
}

// The pointer leads into `displays` and is good only until that list changes; an accepted world
// change replaces the list. Null means that no display has this id.
const DisplaySpec* ScreenWorld::display(std::uint32_t id) const {
    for (const auto& display : displays) {
        if (display.id == id) {
            return &display;
        }
    }
    return nullptr;
}

}  // namespace sim
