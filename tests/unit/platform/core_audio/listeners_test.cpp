// Property listeners: they run on the queue they were given after each change of the world that
// touches their property, and never again once removed.
#include "support/simulator_fixture.h"

#include <algorithm>
#include <atomic>

namespace core_audio_test {
namespace {

using nlohmann::json;

// Counts the calls of one listener and checks that each runs on its queue.
struct ListenerProbe {
    // A serial queue runs its blocks one at a time in posting order. The tests rely on this to
    // conclude, from one listener having run, that calls posted before it have run too.
    dispatch::QueuePtr queue = dispatch::makeSerialQueue("test.listener");
    // Signalled once per call, so a test that expects two calls waits twice.
    dispatch::SemaphorePtr called = dispatch::makeSemaphore(0);
    std::atomic<int> calls{0};
    // Besides calls on another queue, this counts calls that carry a number of addresses other
    // than one, or a selector other than the one listened to.
    std::atomic<int> offQueue{0};
    AudioObjectPropertyListenerBlock block;
    AudioObjectID object = 0;
    AudioObjectPropertyAddress address;

    // Passing the queue of another probe in `on` makes the two share one serial queue, so the
    // order of their calls is defined. Without it the probe keeps the queue of its own made above.
    ListenerProbe(AudioObjectID listenedObject, AudioObjectPropertySelector selector,
                  dispatch::QueuePtr on = nullptr)
        : object(listenedObject), address(globalAddress(selector)) {
        if (on) {
            queue = std::move(on);
        }
        // The block holds a bare pointer to the probe, so the probe must outlive its registration.
        // The atomic members make it neither copyable nor movable, which keeps that pointer valid
        // for its lifetime. The block is stored because `remove` must pass the same one that `add`
        // passed.
        block = makeListenerBlock([this](std::uint32_t count, const AudioObjectPropertyAddress* a) {
            if (!queue->isCurrent() || count != 1 || a->mSelector != address.mSelector) {
                ++offQueue;
            }
            // The counters change before the signal, so a test that wakes from `called` already
            // sees this call in `calls` and `offQueue`.
            ++calls;
            called->signal();
        });
    }
    OSStatus add() { return AudioObjectAddPropertyListenerBlock(object, &address, queue, block); }
    OSStatus remove() {
        return AudioObjectRemovePropertyListenerBlock(object, &address, queue, block);
    }
    // Waits until every call posted so far on the queue has run.
    void drain() const {
        // The empty block goes behind whatever is already queued, and sync returns only once it
        // has run. Calls posted later are not covered.
        dispatch::sync(queue, [] {});
    }
};

class ListenerTest : public SimulatorTest {
  protected:
    // Process 300 is listed with neither input nor output running, so setting either to true is a
    // real change, and there is a process to remove.
    json world() const override {
        return {{"processes", {{{"pid", 300}, {"bundleId", "com.example.recorder"}}}}};
    }
};

struct ChangeCase {
    const char* name;
    AudioObjectPropertySelector selector;
    bool onProcess;  // else on the system object
    // The action and its arguments go to `doAction` unchanged. They must alter the property named
    // by `selector`, or the wait in the test runs out.
    const char* action;
    json args;
};

class ListenerChangeTest : public ListenerTest, public testing::WithParamInterface<ChangeCase> {};

TEST_P(ListenerChangeTest, FiresOnItsQueueAfterTheChange) {
    const auto& c = GetParam();
    ListenerProbe probe(c.onProcess ? processObjectOf(300) : kAudioObjectSystemObject, c.selector);
    // The listener is registered before the action, so the change cannot slip past it.
    ASSERT_EQ(probe.add(), 0);
    doAction(c.action, c.args);
    ASSERT_TRUE(probe.called->wait(patience())) << "the listener was not called";
    EXPECT_EQ(probe.offQueue, 0);
    EXPECT_EQ(probe.remove(), 0);
}

// The two list cases and the default output are watched on the system object, the running states
// on the object of process 300. The last case needs no arguments and passes an empty object.
INSTANTIATE_TEST_SUITE_P(Changes, ListenerChangeTest,
                         testing::Values(ChangeCase{"process_added",
                                                    kAudioHardwarePropertyProcessObjectList,
                                                    false,
                                                    "add-process",
                                                    {{"pid", 777}}},
                                         ChangeCase{"process_removed",
                                                    kAudioHardwarePropertyProcessObjectList,
                                                    false,
                                                    "remove-process",
                                                    {{"pid", 300}}},
                                         ChangeCase{"input_started",
                                                    kAudioProcessPropertyIsRunningInput,
                                                    true,
                                                    "set-process",
                                                    {{"pid", 300}, {"runningInput", true}}},
                                         ChangeCase{"output_started",
                                                    kAudioProcessPropertyIsRunningOutput,
                                                    true,
                                                    "set-process",
                                                    {{"pid", 300}, {"runningOutput", true}}},
                                         ChangeCase{"default_output_changed",
                                                    kAudioHardwarePropertyDefaultOutputDevice,
                                                    false, "set-default-output", json::object()}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(ListenerTest, AChangeElsewhereDoesNotCallIt) {
    ListenerProbe quiet(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice);
    // The witness shows that the change was delivered. Without it, a count of zero could merely
    // mean that the check came too early.
    ListenerProbe witness(kAudioObjectSystemObject, kAudioHardwarePropertyProcessObjectList,
                          quiet.queue);
    ASSERT_EQ(quiet.add(), 0);
    ASSERT_EQ(witness.add(), 0);
    doAction("add-process", {{"pid", 778}});
    ASSERT_TRUE(witness.called->wait(patience()));
    // The witness may have run ahead of a wrongly posted call to `quiet`. Draining the shared
    // queue lets such a call run and be counted before the check.
    quiet.drain();
    EXPECT_EQ(quiet.calls, 0);
    EXPECT_EQ(quiet.remove(), 0);
    EXPECT_EQ(witness.remove(), 0);
}

// A listener on every property of an object hears each change of it, and only of it.
TEST_F(ListenerTest, AWildcardListenerHearsEveryPropertyOfItsObjectOnly) {
    std::atomic<int> calls{0};
    auto queue = dispatch::makeSerialQueue("test.wildcard");
    auto called = dispatch::makeSemaphore(0);
    const AudioObjectPropertyAddress everything =
        globalAddress(kAudioObjectPropertySelectorWildcard);
    // The block captures the local counter and semaphore by reference, so it has to be
    // unregistered before the test returns.
    AudioObjectPropertyListenerBlock block =
        makeListenerBlock([&](std::uint32_t, const AudioObjectPropertyAddress*) {
            ++calls;
            called->signal();
        });
    ASSERT_EQ(AudioObjectAddPropertyListenerBlock(processObjectOf(300), &everything, queue, block),
              0);
    // A change of the system object's list, heard by a witness on the same queue, is not its.
    ListenerProbe witness(kAudioObjectSystemObject, kAudioHardwarePropertyProcessObjectList, queue);
    ASSERT_EQ(witness.add(), 0);
    doAction("add-process", {{"pid", 780}});
    ASSERT_TRUE(witness.called->wait(patience()));
    // The wildcard listener was registered first and shares the serial queue. A call posted to it
    // ahead of the witness's would already have been counted here.
    EXPECT_EQ(calls, 0);
    // Now the object itself changes, which proves that the zero above did not come from a listener
    // that never works.
    doAction("set-process", {{"pid", 300}, {"runningInput", true}});
    ASSERT_TRUE(called->wait(patience()));
    EXPECT_EQ(
        AudioObjectRemovePropertyListenerBlock(processObjectOf(300), &everything, queue, block), 0);
    EXPECT_EQ(witness.remove(), 0);
}

TEST_F(ListenerTest, IsNeverCalledAfterRemoveReturns) {
    // Both listen on one serial queue: once the witness has run for a change, a call of the
    // removed listener for the same change would have run before it.
    ListenerProbe removed(kAudioObjectSystemObject, kAudioHardwarePropertyProcessObjectList);
    ListenerProbe witness(kAudioObjectSystemObject, kAudioHardwarePropertyProcessObjectList,
                          removed.queue);
    ASSERT_EQ(removed.add(), 0);
    ASSERT_EQ(witness.add(), 0);
    // Changes already under way when Remove is called must not reach the listener either: the
    // queue is held while the change arrives and Remove runs.
    auto held = dispatch::makeSemaphore(0);
    // This block occupies the serial queue until `held` is signalled, so a call for the arrival of
    // process 779 can only line up behind it. The semaphore is captured by value and stays alive
    // as long as the block does.
    dispatch::async(removed.queue, [held] { held->wait(dispatch::timeForever); });
    doAction("add-process", {{"pid", 779}});
    // Remove has to return while the queue is still blocked. If it waited for the queue to empty,
    // the signal on the next line would never be reached.
    ASSERT_EQ(removed.remove(), 0);
    held->signal();
    doAction("remove-process", {{"pid", 779}});
    // Two changes, the arrival and the departure of process 779, give the witness two calls, hence
    // two waits. The first covers the change under way during Remove, the second a change made
    // after it.
    ASSERT_TRUE(witness.called->wait(patience()));
    ASSERT_TRUE(witness.called->wait(patience()));
    removed.drain();
    EXPECT_EQ(removed.calls, 0);
    EXPECT_EQ(witness.remove(), 0);
}

TEST_F(ListenerTest, RemovingTakesTheSameFourThings) {
    ListenerProbe probe(kAudioObjectSystemObject, kAudioHardwarePropertyProcessObjectList);
    ASSERT_EQ(probe.add(), 0);
    const auto other = makeListenerBlock([](std::uint32_t, const AudioObjectPropertyAddress*) {});
    // The three attempts that follow each alter one thing: first the block, then the queue, then
    // the selector. The object is the system object throughout.
    EXPECT_NE(AudioObjectRemovePropertyListenerBlock(kAudioObjectSystemObject, &probe.address,
                                                     probe.queue, other),
              0);
    EXPECT_NE(
        AudioObjectRemovePropertyListenerBlock(kAudioObjectSystemObject, &probe.address,
                                               dispatch::makeSerialQueue("other"), probe.block),
        0);
    const auto elsewhere = globalAddress(kAudioHardwarePropertyDefaultOutputDevice);
    EXPECT_NE(AudioObjectRemovePropertyListenerBlock(kAudioObjectSystemObject, &elsewhere,
                                                     probe.queue, probe.block),
              0);
    // Success here also shows that the three refused attempts left the registration in place.
    EXPECT_EQ(probe.remove(), 0);
    EXPECT_NE(probe.remove(), 0) << "a registration is removed once";
}

TEST_F(ListenerTest, RegistrationsAreObjectsOfTheClient) {
    ListenerProbe probe(kAudioObjectSystemObject, kAudioHardwarePropertyProcessObjectList);
    ASSERT_EQ(probe.add(), 0);
    auto isListener = [](const json& entry) { return entry.at("kind") == "listener"; };
    const json live = ownRecord().at("live");
    // Exactly one live listener means the id taken next belongs to the probe, and that the search
    // result can be dereferenced.
    ASSERT_EQ(std::count_if(live.begin(), live.end(), isListener), 1);
    const auto id = std::find_if(live.begin(), live.end(), isListener)->at("id");
    ASSERT_EQ(probe.remove(), 0);
    // `live` is a copy taken before the removal, so the record has to be fetched again.
    const json after = ownRecord();
    EXPECT_EQ(std::count_if(after.at("live").begin(), after.at("live").end(), isListener), 0);
    const auto& destroyed = after.at("destroyed");
    // Matching by id shows that the very object seen alive has moved to the destroyed list, which
    // a count alone would not.
    EXPECT_TRUE(std::any_of(destroyed.begin(), destroyed.end(),
                            [&](const json& entry) { return entry.at("id") == id; }));
}

TEST_F(ListenerTest, RefusedRegistrations) {
    ListenerProbe missing(4'000'000, kAudioDevicePropertyDeviceIsAlive);
    EXPECT_EQ(missing.add(), kAudioHardwareBadObjectError);
    // The fault key ends in the selector's four-character code, here that of the process object
    // list, and the value is the status code to answer with, also as four characters.
    mergeWorld({{"faults", {{"addListener:prs#", "nope"}}}});
    ListenerProbe faulted(kAudioObjectSystemObject, kAudioHardwarePropertyProcessObjectList);
    EXPECT_EQ(faulted.add(), kAudioHardwareIllegalOperationError);
    EXPECT_NE(faulted.remove(), 0) << "a refused registration leaves nothing to remove";
}

}  // namespace
}  // namespace core_audio_test
