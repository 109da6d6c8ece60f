// The inspection stays bounded however many clients come and go and however many calls they
// make, keeps what leak checks read (the newest clients, the newest calls), and its report
// always fits in one message.
#include "daemon/inspector.h"
#include "daemon/limits.h"
#include "wire/message.h"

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

TEST(Inspector, ShowsTheNewestEndedObjectsThatFitInOneMessage) {
    // A soak's worth of clients, each ending its full share of objects with details, beside a
    // full share of calls: kept whole, the report would not fit in a message.
    sim::Inspector inspector;
    const nlohmann::json detail = {{"selector", "prs#"}, {"scope", "glob"}, {"queue", 12345}};
    constexpr std::uint64_t clients = 40;
    for (std::uint64_t id = 1; id <= clients; ++id) {
        inspector.clientConnected(id, 100, "tool", "churner");
        for (std::uint32_t object = 1; object <= limits::maxEndedObjectsPerClient + 5; ++object) {
            inspector.objectCreated(id, "listener", object);
            inspector.objectDestroyed(id, "listener", object, detail);
            inspector.objectCreated(id, "listener", 100000 + object);
            inspector.objectReclaimed(id, "listener", 100000 + object, detail);
        }
        for (std::size_t i = 0; i < limits::maxCallsPerClient / 4; ++i) {
            inspector.call(id, "ca.addListener", detail);
        }
    }
    const auto report = inspector.report();
    EXPECT_LT(report.dump().size(), std::size_t{limits::maxMessageBytes});
    for (const auto& client : report["clients"]) {
        for (const char* list : {"destroyed", "reclaimed"}) {
            const std::string dropped =
                std::string("dropped") + (list[0] == 'd' ? "Destroyed" : "Reclaimed");
            ASSERT_FALSE(client[list].empty()) << list;
            EXPECT_EQ(client[list].size() + client[dropped].get<std::size_t>(),
                      limits::maxEndedObjectsPerClient + 5);
            // The newest are the ones shown.
            const std::uint32_t newest = limits::maxEndedObjectsPerClient + 5;
            EXPECT_EQ(client[list].back()["id"].get<std::uint32_t>() % 100000, newest);
        }
    }
}

// A request may carry arguments nested almost to the limit; the reply that shows them, six
// levels further in, must still be one that every reader takes.
TEST(Inspector, ShowsArgumentsOnlyWhileTheReportStaysWithinTheDepthLimit) {
    sim::Inspector inspector;
    inspector.clientConnected(1, 100, "tool", "deep");
    const auto nestedArguments = [](std::size_t depth) {
        nlohmann::json value = 1;
        for (std::size_t i = 0; i < depth; ++i) {
            value = nlohmann::json::array({std::move(value)});
        }
        return value;
    };
    // The report's reply: {"result": {"clients": [{"calls": [{"args": ...}]}]}}.
    const std::size_t fits = limits::maxJsonDepth - 6;
    inspector.call(1, "sc.start", nestedArguments(fits));
    inspector.call(1, "sc.start", nestedArguments(fits + 1));
    const nlohmann::json reply = {{"result", inspector.report()}};
    EXPECT_LE(wire::jsonDepth(reply.dump()), limits::maxJsonDepth);
    const auto& calls = reply["result"]["clients"][0]["calls"];
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0]["args"], nestedArguments(fits));
    EXPECT_TRUE(calls[1]["args"].is_string()) << "the arguments that do not fit are noted";
    EXPECT_EQ(calls[1]["op"], "sc.start");
}

// Counted in items only, clients sending kilobytes with each call held hundreds of megabytes.
// The bytes kept stay within each client's budget and that of all clients, the oldest records
// going first, and what is dropped is counted.
TEST(Inspector, KeepsItsRecordsWithinItsBudgetsOfBytesTheOldestGoingFirst) {
    sim::Inspector inspector;
    const nlohmann::json args = {{"pad", std::string(32 * 1024, 'x')}};
    constexpr std::uint64_t clients = 12;
    constexpr std::size_t callsEach = 300;  // about 9.6 MB each, over one client's budget
    for (std::uint64_t id = 1; id <= clients; ++id) {
        inspector.clientConnected(id, 100, "tool", "sender");
        for (std::size_t i = 0; i < callsEach; ++i) {
            inspector.call(id, "ca.get", args);
        }
        inspector.objectCreated(id, "tap", 1);
        inspector.objectDestroyed(id, "tap", 1, args);
        EXPECT_LE(inspector.keptBytes(), limits::maxInspectionBytesTotal);
    }
    inspector.call(clients, "ca.stop", {{"last", true}});
    const auto report = inspector.report();
    for (const auto& client : report["clients"]) {
        EXPECT_EQ(client["calls"].size() + client["droppedCalls"].get<std::size_t>(),
                  callsEach + (client["client"] == clients ? 1 : 0));
        EXPECT_EQ(client["destroyed"].size() + client["droppedDestroyed"].get<std::size_t>(), 1u);
    }
    // The newest records are the ones kept: the last client's last call and its ended tap; the
    // first client's, oldest of all, went first.
    const auto& newest = *clientIn(report, clients);
    EXPECT_EQ(newest["calls"].back()["op"], "ca.stop");
    EXPECT_EQ(newest["destroyed"].size(), 1u);
    EXPECT_EQ((*clientIn(report, 1))["destroyed"].size(), 0u);

    // A call too large to keep leaves a note of its size.
    inspector.call(1, "ca.set", {{"pad", std::string(limits::maxKeptArgumentBytes, 'x')}});
    const auto noted = (*clientIn(inspector.report(), 1))["calls"].back();
    EXPECT_EQ(noted["op"], "ca.set");
    EXPECT_TRUE(noted["args"].is_string() &&
                noted["args"].get<std::string>().find("bytes, not kept") != std::string::npos)
        << noted.dump();
}

TEST(Inspector, KeepsAllClientsWithinTheirBudgetAfterClientsHoldingRecordsWereForgotten) {
    // The clients that go first made the newest records, so they are forgotten while their
    // records are still kept. Calls of live clients then pass the budget of all clients many
    // times: every older record goes, and the budget holds after every call.
    sim::Inspector inspector;
    const nlohmann::json detail = {{"pad", std::string(16 * 1024, 'x')}};
    constexpr std::uint64_t gone = limits::maxGoneClients + 40;
    for (std::uint64_t id = 1; id <= gone; ++id) {
        inspector.clientConnected(id, 100, "tool", "ended");
    }
    for (std::uint64_t id = gone; id >= 1; --id) {
        for (std::uint32_t object = 0; object < 4; ++object) {
            inspector.objectCreated(id, "tap", object);
            inspector.objectDestroyed(id, "tap", object, detail);
        }
    }
    for (std::uint64_t id = 1; id <= gone; ++id) {
        inspector.clientGone(id);
    }
    ASSERT_EQ(inspector.report()["forgottenClients"], 40);
    const nlohmann::json args = {{"pad", std::string(60 * 1024, 'x')}};
    for (std::uint64_t id = gone + 1; id <= gone + 12; ++id) {
        inspector.clientConnected(id, 100, "tool", "caller");
        for (std::size_t i = 0; i < 120; ++i) {
            inspector.call(id, "ca.get", args);
            ASSERT_LE(inspector.keptBytes(), limits::maxInspectionBytesTotal) << id << " " << i;
        }
    }
    // Every record of the clients that went is older than the callers': all of them went.
    const auto report = inspector.report();
    for (std::uint64_t id = 41; id <= gone; ++id) {
        const auto* client = clientIn(report, id);
        ASSERT_NE(client, nullptr) << id;
        EXPECT_EQ((*client)["destroyed"].size(), 0u) << id;
    }
}

TEST(Inspector, ShowsTheNewestClientsWhoseOwnMembersFitAndCountsTheRest) {
    sim::Inspector inspector;
    // Names of control characters take six bytes of JSON for each of theirs.
    const std::string verbose(limits::maxHelloFieldBytes, '\x01');
    constexpr std::uint64_t clients = 2000;
    for (std::uint64_t id = 1; id <= clients; ++id) {
        inspector.clientConnected(id, 100, verbose, verbose);
    }
    const auto report = inspector.report();
    const std::size_t shown = report["clients"].size();
    EXPECT_GT(shown, 0u);
    EXPECT_LT(shown, clients);
    EXPECT_EQ(report["droppedClients"], clients - shown);
    EXPECT_NE(clientIn(report, clients), nullptr) << "the newest client is shown";
    EXPECT_EQ(clientIn(report, 1), nullptr);
    EXPECT_LE(report["clients"].dump().size(), limits::maxReportedClientBytes);
}

TEST(Inspector, BuildsOnlyTheLiveObjectsItShows) {
    sim::Inspector inspector;
    std::size_t built = 0;
    inspector.addDetailProvider([&built](std::uint32_t id) {
        ++built;
        return nlohmann::json{{"detail", std::string(200, 'd')}, {"of", id}};
    });
    constexpr std::uint64_t clients = 40;
    constexpr std::uint32_t objectsEach = 4096;
    for (std::uint64_t id = 1; id <= clients; ++id) {
        inspector.clientConnected(id, 100, "tool", "listener");
        for (std::uint32_t object = 0; object < objectsEach; ++object) {
            inspector.objectCreated(id, "listener",
                                    static_cast<std::uint32_t>(id) * 10000 + object);
        }
    }
    const auto report = inspector.report();
    std::size_t shown = 0;
    for (const auto& client : report["clients"]) {
        const std::size_t live = client["live"].size();
        shown += live;
        EXPECT_EQ(live + client["droppedLive"].get<std::size_t>(), objectsEach);
        // The newest are shown, oldest first.
        ASSERT_GT(live, 0u);
        EXPECT_EQ(client["live"].back()["id"],
                  client["client"].get<std::uint64_t>() * 10000 + objectsEach - 1);
    }
    EXPECT_LT(shown, clients * objectsEach);
    // One round of objects (one per client) is built and not shown; no more.
    EXPECT_LE(built, shown + clients);
}

}  // namespace
