/*
 * Checks which processes appsUsingMic reports, and in what order, for a simulated set of audio
 * processes. Helpers build each world as JSON; the test loads one world per case, calls
 * appsUsingMic without arguments and compares the whole list, so order counts as much as content.
 * The fixture sets processTreeRoot first, because the result also depends on that global.
 */
#include "mic-watch/mic_users.h"

#include "support/simulator_fixture.h"

#include <unistd.h>

namespace tovrin::micwatch {
namespace {

using nlohmann::json;

// Leaves out the bundleId and unreadable keys when there is nothing to put there, so a null bundle
// means a process without that key, not one with an empty text.
json process(int pid, const char* bundle, bool input, bool output,
             std::vector<std::string> unreadable = {}) {
    json entry = {{"pid", pid}, {"runningInput", input}, {"runningOutput", output}};
    if (bundle != nullptr) {
        entry["bundleId"] = bundle;
    }
    if (!unreadable.empty()) {
        entry["unreadable"] = unreadable;
    }
    return entry;
}

// The parentheses in json(list) convert the vector to one array; the braces around it, a pair that
// starts with a string, become an object with a single key.
json processes(std::vector<json> list) {
    return {{"processes", json(list)}};
}

class AppsUsingMic : public core_audio_test::SimulatorTest {
  protected:
    // Runs before each test body; the case that lists ::getpid() rests on it, since that pid is
    // then the root itself.
    void SetUp() override {
        SimulatorTest::SetUp();
        processTreeRoot = ::getpid();  // this test process stands for the product's application
    }
};

TEST_F(AppsUsingMic, FiltersAndOrder) {
    struct Case {
        const char* name;
        json world;
        std::vector<MicApp> expected;
    };
    // An expected entry reads pid, bundle id, output, name. In the second case 500 also runs
    // output, so it has true; 700 has neither a bundle id nor an application, so both texts are
    // empty; 900 has an application without a name, so only its name is empty.
    const std::vector<Case> cases = {
        {"nobody records", processes({process(500, "a", false, true)}), {}},
        {"input only, sorted by pid whatever the object order",
         json{{"processes",
               json::array({process(900, "z", true, false), process(500, "a", true, true),
                            process(700, nullptr, true, false)})},
              {"applications",
               {{{"pid", 500}, {"bundleId", "a"}, {"name", "Alpha"}},
                {{"pid", 900}, {"bundleId", "z"}}}}},
         {{500, "a", true, "Alpha"}, {700, "", false, ""}, {900, "z", false, ""}}},
        {"the same processes in another object order give the same list",
         json{{"processes",
               json::array({process(700, nullptr, true, false), process(900, "z", true, false),
                            process(500, "a", true, true)})},
              {"applications",
               {{{"pid", 500}, {"bundleId", "a"}, {"name", "Alpha"}},
                {{"pid", 900}, {"bundleId", "z"}}}}},
         {{500, "a", true, "Alpha"}, {700, "", false, ""}, {900, "z", false, ""}}},
        {"pid 0 or below is skipped",
         processes({process(0, "zero", true, false), process(-5, "neg", true, false),
                    process(600, "ok", true, false)}),
         {{600, "ok", false, ""}}},
        {"an unreadable input state or pid skips the object; an unreadable output state or bundle "
         "does not",
         processes({process(601, "in", true, false, {"piri"}),
                    process(602, "pid", true, false, {"ppid"}),
                    process(603, "out", true, true, {"piro"}),
                    process(604, "bundle", true, true, {"pbid"})}),
         {{603, "out", false, ""}, {604, "", true, ""}}},
        {"two processes of one application are two entries",
         json{{"processes", json::array({process(811, "com.example.app", true, false),
                                         process(810, "com.example.app", true, true)})},
              {"applications",
               {{{"pid", 810}, {"bundleId", "com.example.app"}, {"name", "App"}},
                {{"pid", 811}, {"bundleId", "com.example.app"}, {"name", "App"}}}}},
         {{810, "com.example.app", true, "App"}, {811, "com.example.app", false, "App"}}},
        {"this process (the product) is left out",
         processes({process(::getpid(), "com.tovrin", true, true), process(620, "x", true, false)}),
         {{620, "x", false, ""}}},
        {"an unreadable process list gives nothing",
         json{{"processes", json::array({process(630, "x", true, false)})},
              {"faults", {{"read:prs#", 1852797029}}}},
         {}},
    };
    for (const auto& c : cases) {
        // Each expected list holds only pids of its own world, so loading a world must leave
        // nothing of the previous one.
        core_audio_test::loadWorld(c.world);
        EXPECT_EQ(appsUsingMic(), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace tovrin::micwatch
