// The running-applications request of the platform layer's AppKit part.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace wire::appkit {

// {"pid"} -> {"found", "bundleId", "name"}; a missing text is null.
inline constexpr const char* runningApplication = "app.runningApplication";
inline constexpr const char* pid = "pid";

struct RunningApplication {
    std::optional<std::string> bundleId;
    std::optional<std::string> name;
};

inline nlohmann::json toJson(const std::optional<RunningApplication>& application) {
    if (!application) {
        return {{"found", false}};
    }
    auto text = [](const std::optional<std::string>& value) {
        return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
    };
    return {{"found", true},
            {"bundleId", text(application->bundleId)},
            {"name", text(application->name)}};
}

// None when the reply says no application has the pid, or is malformed.
inline std::optional<RunningApplication> runningApplicationFromJson(const nlohmann::json& reply) {
    if (!reply.is_object() || !reply.value("found", false)) {
        return std::nullopt;
    }
    auto text = [&](const char* key) -> std::optional<std::string> {
        const auto found = reply.find(key);
        if (found == reply.end() || !found->is_string()) {
            return std::nullopt;
        }
        return found->get<std::string>();
    };
    return RunningApplication{text("bundleId"), text("name")};
}

}  // namespace wire::appkit
