/*
 * Holds the world document together with the audio and screen records parsed from it, and keeps
 * the three in step. Both load and merge end in World::replace, which fills in defaults,
 * validates, runs the registered checks, and only then swaps the new state in and tells the
 * observers. A refusal at any step leaves the current world as it was. The getters read the stored
 * document and rely on that validation.
 */
#include "world.h"

#include "daemon/limits.h"
#include "wire/json_fields.h"
#include "wire/message.h"
#include "world/world_keys.h"

#include <limits>
#include <regex>

namespace sim {
namespace {

// Takes two or three numbers of up to four digits without leading zeros: "15.1" and "15.1.0"
// match, "15", "015.1" and "15.10000" do not.
bool isOsVersionText(const std::string& text) {
    static const std::regex pattern(
        R"(^(0|[1-9][0-9]{0,3})\.(0|[1-9][0-9]{0,3})(\.(0|[1-9][0-9]{0,3}))?$)");
    return std::regex_match(text, pattern);
}

// A term of the host timebase: a ratio of two 32-bit integers, neither of them 0.
std::optional<std::uint32_t> timebaseTerm(const nlohmann::json& timebase, const char* name) {
    return timebase.contains(name) ? wire::writtenIntegerIn<std::uint32_t>(timebase[name], 1)
                                   : std::nullopt;
}

}  // namespace

// The top-level keys must all be present, since `at` throws on a missing one. The records parsed
// at the end serve only to find errors and are dropped; World::replace parses again for the ones
// it keeps.
bool validateWorld(const nlohmann::json& document, std::string& error) {
    if (!document.is_object()) {
        error = "the world must be a JSON object";
        return false;
    }
    if (!checkWorldKeys(document, error)) {
        return false;
    }
    const auto& os = document.at("osVersion");
    if (!os.is_string() || !isOsVersionText(os.get<std::string>())) {
        error = "osVersion must be a text \"major.minor.patch\"";
        return false;
    }
    const auto& timebase = document.at("hostTimebase");
    if (!timebase.is_object() || !timebaseTerm(timebase, "numer") ||
        !timebaseTerm(timebase, "denom")) {
        error = "hostTimebase must be {\"numer\": N, \"denom\": D} with 1 <= N, D < 2^32";
        return false;
    }
    AudioWorld audio;
    ScreenWorld screen;
    return AudioWorld::parse(document, audio, error) && ScreenWorld::parse(document, screen, error);
}

// The defaults skip replace and its validation, and the parse results are ignored, so a default
// that does not parse would go unnoticed here.
World::World() : document_(defaults()) {
    std::string error;
    AudioWorld::parse(document_, audio_, error);
    ScreenWorld::parse(document_, screen_, error);
}

nlohmann::json World::defaults() {
    return defaultWorldFromKeys();
}

bool World::replace(nlohmann::json candidate, std::string& error) {
    if (!candidate.is_object()) {
        error = "the world must be a JSON object";
        return false;
    }
    // Keys left out, or removed by a merge, fall back to their defaults.
    const nlohmann::json fallback = defaults();
    // Fills in top-level keys only: a `hostTimebase` given without `denom` is not completed and
    // fails validation.
    for (const auto& [key, value] : fallback.items()) {
        if (!candidate.contains(key)) {
            candidate[key] = value;
        }
    }
    // With the `replace` handler, invalid UTF-8 becomes a replacement character instead of making
    // `dump` throw. The same compact text serves the depth and the size limit.
    const std::string text =
        candidate.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // What the daemon accepts it must be able to show: the reply to `world.show` wraps the world
    // in its header and result.
    const std::size_t depth = wire::jsonDepth(text, std::numeric_limits<std::size_t>::max());
    // Comes before validateWorld, whose key check calls itself once for each level of nesting.
    if (depth > limits::maxWorldDepth) {
        error = "the world would nest " + std::to_string(depth) +
                " levels deep, over the limit of " + std::to_string(limits::maxWorldDepth);
        return false;
    }
    if (!validateWorld(candidate, error)) {
        return false;
    }
    const std::size_t bytes = text.size();
    if (bytes > limits::maxWorldBytes) {
        error = "the world would take " + std::to_string(bytes) +
                " bytes of JSON, over the limit of " + std::to_string(limits::maxWorldBytes);
        return false;
    }
    // Parsed into locals so that a check can still refuse the candidate while the members are
    // untouched.
    AudioWorld audio;
    AudioWorld::parse(candidate, audio, error);
    ScreenWorld screen;
    ScreenWorld::parse(candidate, screen, error);
    for (const auto& check : checks_) {
        if (!check(audio, error)) {
            return false;
        }
    }
    // All three members change before the first observer runs, so an observer reads the new world
    // through this object and the old one from its argument.
    nlohmann::json before = std::move(document_);
    document_ = std::move(candidate);
    audio_ = std::move(audio);
    screen_ = std::move(screen);
    for (const auto& observer : observers_) {
        observer(before);
    }
    return true;
}

bool World::load(const nlohmann::json& document, std::string& error) {
    return replace(document, error);
}

bool World::merge(const nlohmann::json& patch, std::string& error) {
    if (!patch.is_object()) {
        error = "a merge must be a JSON object";
        return false;
    }
    // Works on a copy, so a refused patch costs nothing. A null for a top-level key brings its
    // default back through replace: {"displays": null} restores the default display, while
    // {"faults": {"startStream": null}} just drops that one fault.
    nlohmann::json candidate = document_;
    candidate.merge_patch(patch);
    return replace(std::move(candidate), error);
}

std::string World::osVersion() const {
    return document_.at("osVersion").get<std::string>();
}

Timebase World::hostTimebase() const {
    // The document has been validated, so both terms are there and in range.
    const auto& timebase = document_.at("hostTimebase");
    return Timebase{timebaseTerm(timebase, "numer").value(),
                    timebaseTerm(timebase, "denom").value()};
}

}  // namespace sim
