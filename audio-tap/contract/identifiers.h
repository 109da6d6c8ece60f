// The names the capture tool gives what it creates in the system: its queues' labels, the
// aggregate device's UID, and the name the tap and the device are listed under. Every
// identifier is the product's one reverse-DNS prefix (CMake's identifierPrefix) and a suffix of
// its own; this header is the only user of that prefix.
#pragma once

#include <string>
#include <string_view>

namespace tovrin::audiotap {

inline constexpr std::string_view identifierPrefix = TOVRIN_IDENTIFIER_PREFIX;

// identifierPrefix, ".", then `suffix`.
inline std::string productIdentifier(std::string_view suffix) {
    std::string identifier(identifierPrefix);
    identifier.append(".").append(suffix);
    return identifier;
}

// The labels of the tool's serial queues, as a debugger or a crash report shows them.
inline std::string tapIoQueueLabel() {
    return productIdentifier("audio-tap.io");
}
inline std::string tapControlQueueLabel() {
    return productIdentifier("audio-tap.control");
}
inline std::string streamSampleQueueLabel() {
    return productIdentifier("audio-tap.samples");
}

// The private aggregate device's UID: a fixed stem and the given UUID text, so that two runs
// (or two devices of one run) never share a UID.
inline std::string aggregateDeviceUid(std::string_view uuid) {
    return productIdentifier("desktop.audio-tap.").append(uuid);
}

// The name of the tap and of its aggregate device, as the system lists them.
inline constexpr std::string_view tapDeviceName = "Tovrin system audio";

}  // namespace tovrin::audiotap
