// The ranges that a world's numbers must fall in, each written once: the readers check against
// them, and both their refusals and the list of keys (`tovrin-sim reference`) write them with
// rangeText(), so that what is checked and what is said cannot drift apart.
#pragma once

#include "wire/json_fields.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

namespace sim {

template <typename T>
struct WorldRange {
    T lowest;
    T highest;
};

// "16 to 8192"; a whole number of a floating-point range is written without a fraction.
template <typename T>
std::string rangeText(WorldRange<T> range) {
    const auto written = [](T value) {
        if constexpr (std::is_floating_point_v<T>) {
            if (value == std::floor(value)) {
                return std::to_string(static_cast<std::int64_t>(value));
            }
        }
        return std::to_string(value);
    };
    return written(range.lowest) + " to " + written(range.highest);
}

// `value` when it falls in `range`, and nothing otherwise: an integer range takes a JSON integer
// as written (5, not 5.0), a floating-point range any finite number.
template <typename T>
std::optional<T> valueIn(const nlohmann::json& value, WorldRange<T> range) {
    if constexpr (std::is_floating_point_v<T>) {
        return wire::numberIn(value, range.lowest, range.highest);
    } else {
        return wire::writtenIntegerIn<T>(value, range.lowest, range.highest);
    }
}

// The frames of an IO cycle.
inline constexpr WorldRange<std::uint32_t> framesPerCycleRange{16, 8192};

// The channels of an output device, and so the channels a sound may name, counted from 0.
inline constexpr WorldRange<std::uint32_t> deviceChannelsRange{1, 8};
inline constexpr WorldRange<std::uint32_t> soundChannelRange{0, deviceChannelsRange.highest - 1};

// The rate of an output device, in Hz, in either of a Bluetooth device's profiles, and the rates
// the audio server lets a client set.
inline constexpr WorldRange<double> deviceSampleRateRange{8000.0, 384000.0};

// A Bluetooth profile switch: the longest is longer than any reported.
inline constexpr WorldRange<std::int64_t> profileSwitchMsRange{0, 10000};

// A day, the longest that a prompt may wait for its answer or the Mac may sleep. Each wait becomes
// a timer in nanoseconds, which a number of milliseconds beyond about 9.2e12 would overflow into a
// timer due at once.
inline constexpr std::int64_t dayMs = 24LL * 60 * 60 * 1000;
inline constexpr WorldRange<std::int64_t> promptAfterMsRange{0, dayMs};

}  // namespace sim
