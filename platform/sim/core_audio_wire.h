// How the Core Audio part of the platform layer talks to the simulated audio server: property
// addresses and object values in the JSON headers of the simulator's wire format.
#pragma once

#include "platform/core_audio.h"
#include "sim_client.h"

#include <nlohmann/json.hpp>

namespace coreaudio::wire {

// The request arguments that name a property of an object.
nlohmann::json addressArgs(AudioObjectID object, const AudioObjectPropertyAddress& address);

nlohmann::json toJson(const CATapDescription& description);
// A new description with one reference, read from the server's form; null when malformed.
CATapDescription* descriptionFromJson(const nlohmann::json& value);

nlohmann::json toJson(const cf::Value& value);

// Sends a request to the audio server and waits for its answer. Any thread.
platform_sim::SimReply call(const std::string& op, nlohmann::json args, std::string body = {});

}  // namespace coreaudio::wire
