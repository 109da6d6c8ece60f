// An in-process simulated Mac for the Core Audio tests: a tovrin-sim daemon on its own thread,
// on a socket in a fresh private directory, found by the platform layer through
// TOVRIN_SIM_SOCKET. The platform layer connects once per process, so one daemon serves every
// test of the program; each test loads the world it needs.
#pragma once

#include <platform/core_audio.h>
#include <platform/dispatch.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace core_audio_test {

using namespace coreaudio;

// Control requests (world changes, actions, inspection) from the test's own thread, on a
// control connection of their own. They fail the test on a non-zero status.
nlohmann::json control(const std::string& op, nlohmann::json args = nlohmann::json::object());
void loadWorld(const nlohmann::json& world);
void mergeWorld(const nlohmann::json& patch);
nlohmann::json doAction(const std::string& action, nlohmann::json args = nlohmann::json::object());
// The inspection's record of this process's tool client.
nlohmann::json ownRecord();

// A deadline for things that should happen promptly; generous for sanitizer builds.
dispatch::Time patience();
dispatch::Time inMilliseconds(std::int64_t milliseconds);

AudioObjectPropertyAddress globalAddress(AudioObjectPropertySelector selector);
std::vector<AudioObjectID> processObjects();
// The process object of `pid`, or 0.
AudioObjectID processObjectOf(std::int32_t pid);

// Every test starts from the default world plus `world`.
class SimulatorTest : public testing::Test {
  protected:
    void SetUp() override;
    virtual nlohmann::json world() const { return nlohmann::json::object(); }
};

}  // namespace core_audio_test
