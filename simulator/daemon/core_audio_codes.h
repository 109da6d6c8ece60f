// The numbers the simulated audio server shares with the platform layer of the tools: object
// ids, property selectors and statuses keep Core Audio's numeric values, so that the tools see
// the values a Mac would give them.
#pragma once

#include "../wire/protocol.h"

#include <cstdint>
#include <string>

namespace sim::ca {

using ObjectId = std::uint32_t;

inline constexpr ObjectId systemObject = 1;

constexpr std::uint32_t code(const char (&text)[5]) {
    return static_cast<std::uint32_t>(wire::fourCharCode(text));
}

// The four characters of a code, for messages and fault names ('tfmt' -> "tfmt").
inline std::string codeText(std::uint32_t value) {
    std::string text(4, ' ');
    for (std::size_t i = 0; i < 4; ++i) {
        text[i] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
    }
    return text;
}

inline constexpr std::uint32_t scopeGlobal = code("glob");
inline constexpr std::uint32_t elementMain = 0;

inline constexpr std::uint32_t selectorProcessObjectList = code("prs#");
inline constexpr std::uint32_t selectorDefaultOutputDevice = code("dOut");
inline constexpr std::uint32_t selectorPid = code("ppid");
inline constexpr std::uint32_t selectorBundleId = code("pbid");
inline constexpr std::uint32_t selectorIsRunningInput = code("piri");
inline constexpr std::uint32_t selectorIsRunningOutput = code("piro");
inline constexpr std::uint32_t selectorTapFormat = code("tfmt");
inline constexpr std::uint32_t selectorTapDescription = code("tdsc");
inline constexpr std::uint32_t selectorTapUid = code("tuid");
inline constexpr std::uint32_t selectorDeviceIsAlive = code("livn");
inline constexpr std::uint32_t selectorNominalSampleRate = code("nsrt");
inline constexpr std::uint32_t selectorDeviceUid = code("uid ");
inline constexpr std::uint32_t selectorName = code("lnam");

inline constexpr std::int32_t statusOk = 0;
inline constexpr std::int32_t statusUnspecified = wire::fourCharCode("what");
inline constexpr std::int32_t statusUnknownProperty = wire::fourCharCode("who?");
inline constexpr std::int32_t statusBadPropertySize = wire::fourCharCode("!siz");
inline constexpr std::int32_t statusIllegalOperation = wire::fourCharCode("nope");
inline constexpr std::int32_t statusBadObject = wire::fourCharCode("!obj");
inline constexpr std::int32_t statusBadDevice = wire::fourCharCode("!dev");
inline constexpr std::int32_t statusNotRunning = wire::fourCharCode("stop");
inline constexpr std::int32_t statusUnsupported = wire::fourCharCode("unop");
// What a description read or write answers while the user does not allow recording system
// audio.
inline constexpr std::int32_t statusPermissionDenied = wire::fourCharCode("!hog");

inline constexpr std::uint32_t formatLinearPcm = code("lpcm");
inline constexpr std::uint32_t formatFlagIsFloat = 1u << 0;
inline constexpr std::uint32_t formatFlagIsPacked = 1u << 3;

inline constexpr std::uint32_t timeStampSampleTimeValid = 1u << 0;
inline constexpr std::uint32_t timeStampHostTimeValid = 1u << 1;
inline constexpr std::uint32_t timeStampRateScalarValid = 1u << 2;

}  // namespace sim::ca
