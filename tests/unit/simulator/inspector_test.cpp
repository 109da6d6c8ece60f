// The inspection stays bounded however many clients come and go and however many calls they
// make, keeps what leak checks read (the newest clients, the newest calls), and its report
// always fits in one message.
#include "daemon/inspector.h"
#include "wire/limits.h"

#include <gtest/gtest.h>

namespace {

namespace limits = sim::limits;

const nlohmann::json* clientIn(const nlohmann::json& report, std::uint64_t id) {
    for (const auto& client : report["clients"]) {
        if (client["client"] == id) {
            return &client;
        }
    }
    return nullptr;
}

TEST(Inspector, ForgetsTheOldestGoneClientsAndKeepsTheObjectsOfTheRest) {
    sim::Inspector inspector;
    const std::uint64_t total = limits::maxGoneClients + 44;
    for (std::uint64_t id = 1; id <= total; ++id) {
        inspector.clientConnected(id, 100, "tool", "short-lived");
        inspector.call(id, "ca.createTap", {{"n", id}});
        for (std::uint32_t object = 0; object < 20; ++object) {
            inspector.objectCreated(id, "listener", object);
            inspector.objectReclaimed(id, "listener", object);
        }
        inspector.clientGone(id);
    }
    const auto report = inspector.report();
    EXPECT_EQ(report["clients"].size(), limits::maxGoneClients);
    EXPECT_EQ(report["forgottenClients"], 44);
    EXPECT_EQ(clientIn(report, 44), nullptr);
    ASSERT_NE(clientIn(report, 45), nullptr);

    // The newest gone clients keep their calls; older ones keep the newest of their objects.
    const auto& newest = *clientIn(report, total);
    EXPECT_EQ(newest["calls"].size(), 1u);
    EXPECT_EQ(newest["reclaimed"].size(), 20u);
    const auto& older = *clientIn(report, total - limits::maxGoneClientsWithCalls);
    EXPECT_EQ(older["calls"].size(), 0u);
    EXPECT_EQ(older["droppedCalls"], 1);
    EXPECT_EQ(older["reclaimed"].size(), limits::maxEndedObjectsPerOldGoneClient);
    EXPECT_EQ(older["droppedReclaimed"], 20 - limits::maxEndedObjectsPerOldGoneClient);
    EXPECT_EQ(older["reclaimed"].back()["id"], 19) << "the newest objects are the ones kept";
    EXPECT_EQ(older["live"], nlohmann::json::array());
}

TEST(Inspector, KeepsTheNewestCallsOfAClientAndCountsTheRest) {
    sim::Inspector inspector;
    inspector.clientConnected(1, 100, "tool", "busy");
    for (std::size_t i = 0; i < limits::maxCallsPerClient + 5; ++i) {
        inspector.call(1, "ping");
    }
    inspector.call(1, "ca.destroyTap", {{"id", 70}});
    const auto report = inspector.report();
    const auto& client = *clientIn(report, 1);
    EXPECT_EQ(client["calls"].size(), limits::maxCallsPerClient);
    EXPECT_EQ(client["droppedCalls"], 6);
    EXPECT_EQ(client["calls"].back(),
              (nlohmann::json{{"op", "ca.destroyTap"}, {"args", {{"id", 70}}}}));
}

TEST(Inspector, ShowsTheNewestCallsThatFitInOneMessage) {
    // Ten clients making calls with arguments: all of them kept would make a report several
    // times larger than a message may be.
    sim::Inspector inspector;
    const nlohmann::json args = {{"object", 1},
                                 {"selector", 1886548771},
                                 {"scope", 1735159650},
                                 {"element", 0},
                                 {"target", 12345}};
    for (std::uint64_t id = 1; id <= 10; ++id) {
        inspector.clientConnected(id, 100, "tool", "caller");
        for (std::size_t i = 0; i < limits::maxCallsPerClient; ++i) {
            inspector.call(id, "ca.get", args);
        }
        inspector.call(id, "ca.stop", {{"last", true}});
    }
    const auto report = inspector.report();
    std::size_t callBytes = 0;
    for (const auto& client : report["clients"]) {
        EXPECT_EQ(client["calls"].size() + client["droppedCalls"].get<std::size_t>(),
                  limits::maxCallsPerClient + 1);
        EXPECT_EQ(client["calls"].back()["op"], "ca.stop");
        callBytes += client["calls"].dump().size();
    }
    EXPECT_LE(callBytes, limits::maxReportedCallBytes + 10 * 2);
    EXPECT_LT(report.dump().size(), std::size_t{limits::maxMessageBytes});
}

}  // namespace
