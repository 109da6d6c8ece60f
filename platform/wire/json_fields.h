// Numbers of a client's JSON (a request's arguments, a world document, a scripted action's
// arguments) read with their type and range checked. A plain get<T>() of nlohmann::json converts
// whatever number it finds: 2^32 + 1 read as a 32-bit id is 1, 16000.9 read as an integer is
// 16000, -1 read as unsigned is 2^64 - 1, and 1e300 read as an integer is undefined. A client's
// numbers go through these instead. The readers of a member throw std::invalid_argument naming
// the member and its range, which the daemon answers to the client; the readers of a value
// return nothing when it is out of range, for callers that refuse in words of their own.
#pragma once

#include <nlohmann/json.hpp>

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace wire {

// Whether `value` is an integer from low to high (a JSON integer, or a number without a
// fraction, as JavaScript writes 48000.0).
template <std::integral T>
bool isIntegerIn(const nlohmann::json& value, T low, T high) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        return std::cmp_less_equal(number, high) && std::cmp_greater_equal(number, low);
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        return std::cmp_less_equal(number, high) && std::cmp_greater_equal(number, low);
    }
    if (value.is_number_float()) {
        // Compared as a T only once it is known to fit one: the largest 64-bit integer becomes
        // 2^63 as a double, so a bound compared as a double would let 2^63 through, and its
        // conversion to a 64-bit integer is undefined.
        const double number = value.get<double>();
        const double past = std::ldexp(1.0, std::numeric_limits<T>::digits);
        const double least = std::numeric_limits<T>::is_signed ? -past : 0.0;
        if (!std::isfinite(number) || number != std::trunc(number) || number < least ||
            number >= past) {
            return false;
        }
        const auto integer = static_cast<T>(number);
        return integer >= low && integer <= high;
    }
    return false;
}

// `value` as a T when it is written as a JSON integer (5, not 5.0 or 5e0) from low to high, and
// nothing otherwise. The world and the scripted actions take integers only in that form, and
// their readers refuse in words of their own rather than by an exception; reading the value and
// checking its range in one call leaves no room for a check of one type and a read of another.
template <std::integral T>
std::optional<T> writtenIntegerIn(const nlohmann::json& value,
                                  T low = std::numeric_limits<T>::min(),
                                  T high = std::numeric_limits<T>::max()) {
    if (!value.is_number_integer() || !isIntegerIn(value, low, high)) {
        return std::nullopt;
    }
    return value.get<T>();
}

// `value` when it is a finite number from low to high, and nothing otherwise.
inline std::optional<double> numberIn(const nlohmann::json& value, double low, double high) {
    if (!value.is_number()) {
        return std::nullopt;
    }
    const double number = value.get<double>();
    if (!std::isfinite(number) || number < low || number > high) {
        return std::nullopt;
    }
    return number;
}

template <std::integral T>
T integerOf(const nlohmann::json& value, const std::string& name,
            T low = std::numeric_limits<T>::min(), T high = std::numeric_limits<T>::max()) {
    if (!isIntegerIn(value, low, high)) {
        throw std::invalid_argument(name + " must be an integer from " + std::to_string(low) +
                                    " to " + std::to_string(high) + "; it is " +
                                    value.dump().substr(0, 40));
    }
    return value.is_number_float() ? static_cast<T>(value.get<double>()) : value.get<T>();
}

// The member `name` of `object`, an integer from low to high.
template <std::integral T>
T integerMember(const nlohmann::json& object, const char* name,
                T low = std::numeric_limits<T>::min(), T high = std::numeric_limits<T>::max()) {
    return integerOf<T>(object.at(name), name, low, high);
}

// The member `name` of `object`, a finite number from low to high.
inline double numberMember(const nlohmann::json& object, const char* name, double low,
                           double high) {
    const auto& value = object.at(name);
    if (const auto number = numberIn(value, low, high)) {
        return *number;
    }
    throw std::invalid_argument(std::string(name) + " must be a number from " +
                                nlohmann::json(low).dump() + " to " + nlohmann::json(high).dump() +
                                "; it is " + value.dump().substr(0, 40));
}

// The member `name` of `object`, a list of at most `maxEntries` processes (pids or process
// objects), each an integer from low to high.
template <std::integral T>
std::vector<T> processListMember(const nlohmann::json& object, const char* name,
                                 std::size_t maxEntries, T low = std::numeric_limits<T>::min(),
                                 T high = std::numeric_limits<T>::max()) {
    const auto& value = object.at(name);
    if (!value.is_array()) {
        throw std::invalid_argument(std::string(name) + " must be a list");
    }
    if (value.size() > maxEntries) {
        throw std::invalid_argument(std::string(name) + " lists " + std::to_string(value.size()) +
                                    " processes, over the limit of " + std::to_string(maxEntries));
    }
    std::vector<T> list;
    list.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        list.push_back(
            integerOf<T>(value[i], std::string(name) + "[" + std::to_string(i) + "]", low, high));
    }
    return list;
}

}  // namespace wire
