// The simulated audio server as the Core Audio part of the platform layer reaches it: one call
// per request over the process's simulator connection, and the conversions between the
// platform's objects and their form in the protocol.
#pragma once

#include "connection/daemon_client.h"
#include "platform/core_audio.h"
#include "wire/core_audio_protocol.h"

#include <nlohmann/json.hpp>

namespace coreaudio::server {

namespace protocol = wire::core_audio;

protocol::TapDescription toProtocol(const CATapDescription& description);
// A new description with one reference.
CATapDescription* descriptionFromProtocol(const protocol::TapDescription& description);

// The aggregate device's description dictionary as JSON.
nlohmann::json toJson(const cf::Value& value);

// Sends a request to the audio server and waits for its answer. Any thread.
simulated::DaemonReply call(const char* op, nlohmann::json args, std::string body = {});

}  // namespace coreaudio::server
