// Every key of the world document, written once: its path, what it takes, its default, its range
// and what it means. The world refuses a key it does not list (with the nearest known name), the
// defaults of the document's top-level keys are taken from it, and `tovrin-sim reference`
// prints it as the reference that the README links, which a test compares with this list.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace sim {

struct WorldKey {
    // "processes[].sound.tone": members after dots, list entries as "[]". A fault family whose
    // name continues with a selector ends in ":SSSS".
    std::string_view path;
    std::string_view type;
    // JSON text of the default; empty when the key is required or has no default. Only the
    // top-level defaults make the default world; below them the default is described.
    std::string_view defaultValue;
    std::string range;  // built from the daemon's limits.h and world_ranges.h
    std::string_view meaning;
};

const std::vector<WorldKey>& worldKeys();

// The default world: the defaults of the top-level keys.
nlohmann::json defaultWorldFromKeys();

// Checks that every member of `document` is a key of the world; on failure says which, where,
// and the nearest known name ("processes[0].runingInput: unknown key; did you mean
// runningInput?").
bool checkWorldKeys(const nlohmann::json& document, std::string& error);

// The nearest of `known` to `name` by edit distance, or empty when none is near enough to be a
// likely typo.
std::string nearestName(std::string_view name, const std::vector<std::string>& known);

}  // namespace sim
