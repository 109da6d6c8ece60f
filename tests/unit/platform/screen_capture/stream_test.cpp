// The platform layer's stream service as the capture tool uses it: what the shareable content
// holds and how it is refused, where each callback runs, the buffers a stream delivers, a slow
// output whose backlog is bounded in time, the stream's own stop, and the object's end.
#include "support/simulator_fixture.h"
#include "wire/limits.h"

#include <platform/core_media.h>
#include <platform/screen_capture.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace screencapture;
using core_audio_test::doAction;
using core_audio_test::loadWorld;
using core_audio_test::patience;

// One answer to the content query. The thread flag starts out true, so an answer that never came
// fails the off-thread check instead of passing it by default.
struct Content {
    SCShareableContentPtr content;
    NSErrorPtr error;
    bool onCallersThread = true;
};

// Turns the asynchronous query into a blocking call. The callback fills `answer` before it
// signals, so the fields are complete once the wait succeeds; the thread id is taken beforehand so
// that the callback can compare its own thread with the caller's.
Content shareableContent() {
    Content answer;
    const auto done = dispatch::makeSemaphore(0);
    const auto caller = std::this_thread::get_id();
    SCShareableContent::getShareableContentExcludingDesktopWindows(
        false, true, [&](SCShareableContentPtr content, NSErrorPtr error) {
            answer = {std::move(content), std::move(error), std::this_thread::get_id() == caller};
            done->signal();
        });
    EXPECT_TRUE(done->wait(patience())) << "no answer to the content query";
    return answer;
}

// An output and delegate that record what reaches them, and on which queue.
class Recorder : public SCStreamOutput, public SCStreamDelegate {
  public:
    // What one callback saw, copied out so that nothing depends on the sample buffer after the
    // callback returns. Apart from the timestamp, the defaults are values the delivery test
    // rejects, so a field left unset shows up as a failure.
    struct Buffer {
        bool valid = false;
        coremedia::CMItemCount samples = 0;
        double seconds = 0;
        double sampleRate = 0;
        bool onSampleQueue = false;
    };

    // The queue must be the same one that is passed to addStreamOutput, because both callbacks
    // compare the queue they run on with it.
    explicit Recorder(dispatch::QueuePtr queue) : queue_(std::move(queue)) {}

    void streamDidOutputSampleBuffer(SCStream& /*stream*/, coremedia::CMSampleBufferRef buffer,
                                     SCStreamOutputType /*type*/) override {
        Buffer seen;
        seen.valid = coremedia::CMSampleBufferIsValid(buffer);
        seen.samples = coremedia::CMSampleBufferGetNumSamples(buffer);
        seen.seconds =
            coremedia::CMTimeGetSeconds(coremedia::CMSampleBufferGetPresentationTimeStamp(buffer));
        // Without a format description the sample rate stays 0, which the test comparing it with
        // 16000 reports.
        if (const auto* description = coremedia::CMAudioFormatDescriptionGetStreamBasicDescription(
                coremedia::CMSampleBufferGetFormatDescription(buffer))) {
            seen.sampleRate = description->mSampleRate;
        }
        seen.onSampleQueue = queue_->isCurrent();
        {
            // The test thread copies the list while the stream is still delivering, hence the
            // lock. It is released before the signal and the hold below, so a slow output doesn't
            // block those readers.
            std::lock_guard lock(mutex_);
            buffers_.push_back(seen);
        }
        arrived_->signal();
        // The size can be read without the lock here because this callback is the one place that
        // appends, and its calls come one at a time on a serial queue. The hold applies to the
        // first buffer alone, and that buffer is recorded and signalled before the sleep begins.
        if (hold_.count() > 0 && buffers_.size() == 1) {
            // A slow output: what arrives meanwhile queues, up to the bound.
            std::this_thread::sleep_for(hold_);
        }
    }
    // Both results are stored before the signal, so a test must wait on stopped_ before it reads
    // them. The flag means merely that the call did not run on the sample queue.
    void streamDidStopWithError(SCStream& /*stream*/, NSErrorPtr error) override {
        stopError_ = std::move(error);
        stopOnFramework_ = !queue_->isCurrent();
        stopped_->signal();
    }

    // Waits until at least `count` buffers are recorded in total, not `count` more. The size is
    // checked before each wait, so buffers that came earlier count at once, and signals left over
    // from them just cause another pass. Each wait asks for a fresh patience(), so the time limit
    // applies to each arrival and not to the whole call.
    bool awaitBuffers(std::size_t count) {
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (buffers_.size() >= count) {
                    return true;
                }
            }
            if (!arrived_->wait(patience())) {
                return false;
            }
        }
    }
    std::vector<Buffer> buffers() {
        std::lock_guard lock(mutex_);
        return buffers_;
    }
    // Must be called before the stream starts, since hold_ is read on the sample queue without a
    // lock.
    void holdFirst(std::chrono::milliseconds hold) { hold_ = hold; }

    dispatch::SemaphorePtr stopped_ = dispatch::makeSemaphore(0);
    NSErrorPtr stopError_;
    bool stopOnFramework_ = false;

  private:
    dispatch::QueuePtr queue_;
    std::mutex mutex_;
    std::vector<Buffer> buffers_;
    dispatch::SemaphorePtr arrived_ = dispatch::makeSemaphore(0);
    std::chrono::milliseconds hold_{0};
};

SCStreamConfigurationPtr audioConfiguration() {
    auto configuration = std::make_shared<SCStreamConfiguration>();
    configuration->setCapturesAudio(true);
    configuration->setExcludesCurrentProcessAudio(true);
    configuration->setSampleRate(16000);
    configuration->setChannelCount(1);
    return configuration;
}

// Returns the error of the start, null on success. A start that never completes also leaves null,
// so the failed expectation is what tells the two apart.
NSErrorPtr startAndWait(SCStream& stream) {
    NSErrorPtr result;
    const auto done = dispatch::makeSemaphore(0);
    stream.startCaptureWithCompletionHandler([&](NSErrorPtr error) {
        result = std::move(error);
        done->signal();
    });
    EXPECT_TRUE(done->wait(patience())) << "the start never completed";
    return result;
}

// The process that plays the tone and the application entry share pid 9101. The tests look for
// these exact values, and display 7 is the only one, so any other id is unknown to this world.
const nlohmann::json playingWorld = {
    {"processes",
     {{{"pid", 9101}, {"runningOutput", true}, {"sound", {{"tone", 1000}, {"level", 0.2}}}}}},
    {"applications", {{{"pid", 9101}, {"bundleId", "com.example.player"}, {"name", "Player"}}}},
    {"displays", {{{"id", 7}, {"width", 1920}, {"height", 1080}}}}};

TEST(ShareableContent, ListsTheWorldsDisplaysAndApplicationsOffTheCallersThread) {
    loadWorld(playingWorld);
    const auto answer = shareableContent();
    ASSERT_EQ(answer.error, nullptr);
    ASSERT_NE(answer.content, nullptr);
    EXPECT_FALSE(answer.onCallersThread);
    ASSERT_EQ(answer.content->displays().size(), 1U);
    EXPECT_EQ(answer.content->displays()[0]->displayID(), 7U);
    EXPECT_EQ(answer.content->displays()[0]->width(), 1920);
    ASSERT_EQ(answer.content->applications().size(), 1U);
    EXPECT_EQ(answer.content->applications()[0]->processID(), 9101);
    EXPECT_EQ(answer.content->applications()[0]->bundleIdentifier(), "com.example.player");
    EXPECT_EQ(answer.content->applications()[0]->applicationName(), "Player");
}

TEST(ShareableContent, RefusedWithoutThePermissionAsTheUsersRefusal) {
    loadWorld({{"permissions", {{"screenRecording", "denied"}}}});
    const auto answer = shareableContent();
    EXPECT_EQ(answer.content, nullptr);
    ASSERT_NE(answer.error, nullptr);
    EXPECT_EQ(answer.error->domain(), SCStreamErrorDomain);
    EXPECT_EQ(answer.error->code(), SCStreamErrorUserDeclined);
    EXPECT_FALSE(answer.error->localizedDescription().empty());
}

class StreamTest : public testing::Test {
  protected:
    // The world has to be loaded before the query that reads it. A fatal failure here keeps the
    // test body from running with a null display.
    void SetUp() override {
        loadWorld(playingWorld);
        const auto answer = shareableContent();
        ASSERT_NE(answer.content, nullptr);
        display_ = answer.content->displays().at(0);
        recorder_ = std::make_shared<Recorder>(queue_);
    }

    // The recorder goes in as the delegate here and is added separately as the output. The display
    // is a parameter so that a test can ask for one the world does not have.
    SCStreamPtr makeStream(SCDisplayPtr display) {
        return SCStream::initWithFilter(SCContentFilter::initWithDisplay(display, {}, {}),
                                        audioConfiguration(), recorder_);
    }
    // The output is added before the start, so the first buffers have somewhere to go. The checks
    // are non-fatal because a function that returns a value cannot use ASSERT.
    SCStreamPtr startedStream() {
        auto stream = makeStream(display_);
        NSErrorPtr error;
        EXPECT_TRUE(stream->addStreamOutput(recorder_, SCStreamOutputType::SCStreamOutputTypeAudio,
                                            queue_, &error));
        EXPECT_EQ(startAndWait(*stream), nullptr);
        return stream;
    }

    dispatch::QueuePtr queue_ = dispatch::makeSerialQueue("test.samples");
    SCDisplayPtr display_;
    std::shared_ptr<Recorder> recorder_;
};

TEST_F(StreamTest, DeliversValidBuffersOnTheOutputsQueueInOrder) {
    const auto stream = startedStream();
    ASSERT_TRUE(recorder_->awaitBuffers(4));
    const auto buffers = recorder_->buffers();
    for (std::size_t i = 0; i < buffers.size(); ++i) {
        EXPECT_TRUE(buffers[i].valid) << i;
        EXPECT_TRUE(buffers[i].onSampleQueue) << i;
        EXPECT_EQ(buffers[i].samples, 1024) << i;
        EXPECT_EQ(buffers[i].sampleRate, 16000.0) << i;
        if (i > 0) {
            // Consecutive timestamps must be one buffer length, 0.064 s, apart; a dropped,
            // repeated or swapped buffer would break the step.
            EXPECT_NEAR(buffers[i].seconds - buffers[i - 1].seconds, 1024.0 / 16000.0, 1e-6) << i;
        }
    }
}

// The buffers of this process's one stream that its platform layer has reported dropped.
std::uint64_t reportedDrops() {
    // Looks among the live objects, so the stream must still exist when this is called. With no
    // live stream the result is 0, the same as for no drops.
    const auto record = core_audio_test::ownRecord();
    for (const auto& object : record.at("live")) {
        if (object.at("kind") == "stream") {
            return object.at("detail").at("droppedByClient").get<std::uint64_t>();
        }
    }
    return 0;
}

struct HoldCase {
    const char* name;
    std::chrono::milliseconds hold;  // the first call holds the output's queue this long
};

// StreamTest already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class SlowOutputTest : public StreamTest, public testing::WithParamInterface<HoldCase> {};

TEST_P(SlowOutputTest, GetsEveryBufferUpToTheBoundInOrderAndDropsAreCounted) {
    const auto& c = GetParam();
    // Set before the stream starts, so that the very first buffer is the one held.
    recorder_->holdFirst(c.hold);
    const auto stream = startedStream();
    const double period = 1024.0 / 16000.0;
    // What arrived during the hold, and a few after it.
    const auto arrivedMeanwhile =
        static_cast<std::size_t>(c.hold / std::chrono::duration<double>(period));
    // The quotient is cut to whole buffers: 300 ms / 64 ms = 4.69 gives 4, so 8 buffers are
    // awaited; 1000 ms gives 15, so 19 are.
    ASSERT_TRUE(recorder_->awaitBuffers(arrivedMeanwhile + 4));
    const auto buffers = recorder_->buffers();
    double missing = 0;
    for (std::size_t i = 1; i < buffers.size(); ++i) {
        // The step is the distance in buffer periods: 1 for neighbours, 3 when two buffers between
        // them were dropped, which adds 2 to `missing`. A repeated or earlier timestamp gives 0 or
        // less and fails; 0.999 leaves room for rounding.
        const double step = (buffers[i].seconds - buffers[i - 1].seconds) / period;
        ASSERT_GE(step, 0.999) << "buffer " << i << " out of order";
        missing += step - 1;
    }
    // The expected outcome follows the limit itself and not the case's name, so changing the limit
    // can move a case to the other branch. A hold equal to the limit counts as past it.
    const bool withinBound = c.hold < wire::limits::maxQueuedClientAudio;
    if (withinBound) {
        EXPECT_NEAR(missing, 0, 1e-3) << "everything that arrived during the hold was queued";
        EXPECT_EQ(reportedDrops(), 0u);
        return;
    }
    // Past the bound the newest buffers are dropped; the holes are exactly the ones counted.
    EXPECT_GT(missing, 0.5);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The count may reach the record later than the buffers reach the test, so it is polled.
    // Rounding matters: a sum of 3.0000001 would otherwise keep a correct count of 3 waiting until
    // the deadline.
    while (static_cast<double>(reportedDrops()) < std::round(missing) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Checked after the loop in either case, so both a count that stayed too low and one that went
    // too high fail.
    EXPECT_NEAR(static_cast<double>(reportedDrops()), missing, 1e-3);
}

INSTANTIATE_TEST_SUITE_P(
    Holds, SlowOutputTest,
    testing::Values(HoldCase{"within_the_bound", std::chrono::milliseconds(300)},
                    HoldCase{"past_the_bound", std::chrono::milliseconds(1000)}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(StreamTest, ARefusedStreamGivesItsReasonToTheOutputAndTheStart) {
    // Display 99 is not in the loaded world, which holds just display 7. The refusal comes back
    // directly from addStreamOutput, and the later start must report the same code through its
    // handler.
    const auto missing = std::make_shared<const SCDisplay>(99, 2, 2);
    const auto stream = makeStream(missing);
    NSErrorPtr error;
    EXPECT_FALSE(stream->addStreamOutput(recorder_, SCStreamOutputType::SCStreamOutputTypeAudio,
                                         queue_, &error));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain(), SCStreamErrorDomain);
    EXPECT_EQ(error->code(), SCStreamErrorNoCaptureSource);
    const auto startError = startAndWait(*stream);
    ASSERT_NE(startError, nullptr);
    EXPECT_EQ(startError->code(), SCStreamErrorNoCaptureSource);
}

TEST_F(StreamTest, TheSystemsStopReachesTheDelegateOnTheFrameworksQueue) {
    const auto stream = startedStream();
    // A first buffer proves that the stream is running before the stop is requested. The code
    // passed to the action must come back unchanged in the delegate's error.
    ASSERT_TRUE(recorder_->awaitBuffers(1));
    doAction("stop-stream", {{"code", -3805}});
    ASSERT_TRUE(recorder_->stopped_->wait(patience()));
    ASSERT_NE(recorder_->stopError_, nullptr);
    EXPECT_EQ(recorder_->stopError_->domain(), SCStreamErrorDomain);
    EXPECT_EQ(recorder_->stopError_->code(), -3805);
    EXPECT_TRUE(recorder_->stopOnFramework_);
}

TEST_F(StreamTest, AConfirmedStopCompletesWithoutError) {
    const auto stream = startedStream();
    // Starts as a non-null error, so the null expected below can only have been written by the
    // completion handler.
    NSErrorPtr result = std::make_shared<const foundation::NSError>("unset", 0, "");
    const auto done = dispatch::makeSemaphore(0);
    stream->stopCaptureWithCompletionHandler([&](NSErrorPtr error) {
        result = std::move(error);
        done->signal();
    });
    ASSERT_TRUE(done->wait(patience()));
    EXPECT_EQ(result, nullptr);
}

TEST_F(StreamTest, TheLastReferenceDestroysTheSystemsStream) {
    auto stream = startedStream();
    // Drops the reference this test holds; the fixture keeps the recorder but not the stream.
    stream.reset();
    // The destruction is sent from another thread; wait until the daemon has it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The record is fetched anew on each pass and checked before the deadline is, so a destruction
    // already recorded ends the loop at once. On a timeout the last record is printed with the
    // failure.
    for (;;) {
        const auto record = core_audio_test::ownRecord();
        const auto& destroyed = record.at("destroyed");
        const bool found = std::any_of(destroyed.begin(), destroyed.end(), [](const auto& object) {
            return object.at("kind") == "stream";
        });
        if (found) {
            break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << record.dump();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace
