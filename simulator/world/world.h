// The simulated Mac as a JSON document: its OS version, its host clock's timebase, its
// processes, applications, devices, displays and permissions.
//
// The document is the single source of truth: services read it when they answer, and a change
// through the control interface replaces or merges it whole, after validation, so a bad change
// never leaves the world half-applied.
#pragma once

#include "audio_world.h"
#include "screen_world.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sim {

struct Timebase {
    std::uint32_t numer = 1;
    std::uint32_t denom = 1;
};

class World {
  public:
    World();

    static nlohmann::json defaults();

    // Replaces the world with `document`; keys it leaves out take their defaults.
    bool load(const nlohmann::json& document, std::string& error);
    // Merges `patch` into the world (JSON merge patch: objects merge, everything else replaces,
    // null removes a key).
    bool merge(const nlohmann::json& patch, std::string& error);

    const nlohmann::json& document() const { return document_; }

    std::string osVersion() const;
    Timebase hostTimebase() const;
    // The audio keys, parsed; replaced with the document after every accepted change.
    const AudioWorld& audio() const { return audio_; }
    // The screen keys, parsed likewise.
    const ScreenWorld& screen() const { return screen_; }

    // A check that a candidate world must pass besides its own validation, for what only
    // another part of the simulator can judge (whether a sound file can be played). On failure
    // it says why in `error`; the change is then refused whole.
    using Check = std::function<bool(const AudioWorld& candidate, std::string& error)>;
    void addCheck(Check check) { checks_.push_back(std::move(check)); }

    // Called after every accepted change with the document as it was before.
    using ChangeObserver = std::function<void(const nlohmann::json& before)>;
    void observe(ChangeObserver observer) { observers_.push_back(std::move(observer)); }

  private:
    bool replace(nlohmann::json candidate, std::string& error);

    nlohmann::json document_;
    AudioWorld audio_;
    ScreenWorld screen_;
    std::vector<Check> checks_;
    std::vector<ChangeObserver> observers_;
};

// Checks a whole world document; on failure says which key is wrong and why.
bool validateWorld(const nlohmann::json& document, std::string& error);

}  // namespace sim
