// A permission of the simulated privacy database, as the world scripts the user's answer:
// granted, denied, or still to be asked, answered after a delay or never; or denied without a
// word: no prompt, every call succeeds, and what records hears silence, as on a Mac whose
// application lacks its audio-capture usage description. Every
// permission of the world is written the same way, so one record and one reader serve them all.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace sim {

struct PermissionSpec {
    enum class State { granted, denied, ask, deniedSilently };
    enum class Answer { allow, deny, never };
    State state = State::granted;
    Answer answer = Answer::allow;  // ask only
    std::int64_t afterMs = 0;       // ask only, within promptAfterMsRange
    bool operator==(const PermissionSpec&) const = default;
};

// The JSON form of a permission ("granted", "denied" or {"ask": ..., "afterMs": ...}).
nlohmann::json toJson(const PermissionSpec& permission);

// Reads permissions[key] ("granted", "denied", {"ask": "allow"|"deny"|"never", "afterMs": N},
// and "deniedSilently" where that is allowed); a permission the object leaves out is granted.
bool parsePermission(const nlohmann::json& permissions, const char* key, PermissionSpec& out,
                     std::string& error, bool silentDenialAllowed = false);

}  // namespace sim
