/*
 * Converts a permission between its JSON form and a PermissionSpec, one function for each
 * direction. What toJson writes, parsePermission reads back to an equal record, except that
 * "deniedSilently" is accepted only where the caller allows it.
 */
#include "permission_spec.h"

#include "world/world_ranges.h"

namespace sim {

using nlohmann::json;

// On failure `out` may already hold a half-read state, such as `ask` with an unknown answer, so a
// caller has to discard it.
bool parsePermission(const json& permissions, const char* key, PermissionSpec& out,
                     std::string& error, bool silentDenialAllowed) {
    // Set before anything is checked, so that each bare `return false` below already carries this
    // text; both successful returns clear it again.
    error = std::string("permissions.") + key + " must be \"granted\", \"denied\"" +
            (silentDenialAllowed ? ", \"deniedSilently\"" : "") +
            " or {\"ask\": \"allow\"|\"deny\"|\"never\", \"afterMs\": " +
            rangeText(promptAfterMsRange) + "}";
    if (!permissions.is_object()) {
        error = "permissions must be an object";
        return false;
    }
    // A reset drops what an earlier use left behind, and leaves the ask-only fields at their
    // defaults for the other states.
    out = PermissionSpec{};
    if (!permissions.contains(key)) {
        error.clear();
        return true;
    }
    const auto& value = permissions[key];
    if (value == "granted") {
        out.state = PermissionSpec::State::granted;
    } else if (value == "denied") {
        out.state = PermissionSpec::State::denied;
    } else if (silentDenialAllowed && value == "deniedSilently") {
        out.state = PermissionSpec::State::deniedSilently;
    } else if (value.is_object() && value.contains("ask") && value["ask"].is_string()) {
        out.state = PermissionSpec::State::ask;
        const auto answer = value["ask"].get<std::string>();
        if (answer == "allow") {
            out.answer = PermissionSpec::Answer::allow;
        } else if (answer == "deny") {
            out.answer = PermissionSpec::Answer::deny;
        } else if (answer == "never") {
            out.answer = PermissionSpec::Answer::never;
        } else {
            return false;
        }
        const auto afterMs = value.contains("afterMs")
                                 ? valueIn(value["afterMs"], promptAfterMsRange)
                                 : std::int64_t{0};
        // Tests for an empty optional, not for zero: a delay of 0, written or left out, passes.
        if (!afterMs) {
            return false;
        }
        out.afterMs = *afterMs;
    } else {
        return false;
    }
    error.clear();
    return true;
}

nlohmann::json toJson(const PermissionSpec& permission) {
    switch (permission.state) {
        case PermissionSpec::State::granted:
            return "granted";
        case PermissionSpec::State::denied:
            return "denied";
        case PermissionSpec::State::deniedSilently:
            return "deniedSilently";
        case PermissionSpec::State::ask:
            break;
    }
    // Only `ask` gets here, the one state whose answer and delay are written out.
    const char* answer = permission.answer == PermissionSpec::Answer::allow  ? "allow"
                         : permission.answer == PermissionSpec::Answer::deny ? "deny"
                                                                             : "never";
    return {{"ask", answer}, {"afterMs", permission.afterMs}};
}

}  // namespace sim
