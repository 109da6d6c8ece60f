// The simulator's WAV reader, and a WAV file played by a simulated process reaching a tap.
#include "audio/wav_file.h"
#include "ctl/channel.h"
#include "support/tap_rig.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numbers>

namespace core_audio_test {
namespace {

void put16(std::string& out, std::uint16_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
}
void put32(std::string& out, std::uint32_t value) {
    put16(out, static_cast<std::uint16_t>(value & 0xFFFF));
    put16(out, static_cast<std::uint16_t>(value >> 16));
}

// A RIFF WAVE file of `samples` (interleaved, -1..1) in 16-bit integers or 32-bit floats.
std::string wavBytes(std::uint16_t format, std::uint16_t channels, std::uint32_t rate,
                     std::uint16_t bits, const std::vector<float>& samples) {
    std::string data;
    for (const float sample : samples) {
        if (format == 3) {
            std::uint32_t word;
            std::memcpy(&word, &sample, sizeof word);
            put32(data, word);
        } else {
            put16(data, static_cast<std::uint16_t>(static_cast<std::int16_t>(sample * 32767.0f)));
        }
    }
    std::string out = "RIFF";
    put32(out, static_cast<std::uint32_t>(4 + 8 + 16 + 8 + data.size()));
    out += "WAVE";
    out += "LIST";  // a chunk a reader must skip
    put32(out, 3);
    out += "abc";
    out += '\0';  // padding to an even size
    out += "fmt ";
    put32(out, 16);
    put16(out, format);
    put16(out, channels);
    put32(out, rate);
    put32(out, rate * channels * bits / 8);
    put16(out, static_cast<std::uint16_t>(channels * bits / 8));
    put16(out, bits);
    out += "data";
    put32(out, static_cast<std::uint32_t>(data.size()));
    return out + data;
}

std::vector<float> sine(double hz, double rate, std::size_t frames, std::uint16_t channels,
                        float level) {
    std::vector<float> samples;
    for (std::size_t f = 0; f < frames; ++f) {
        const auto value = static_cast<float>(
            level * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(f) / rate));
        for (std::uint16_t c = 0; c < channels; ++c) {
            samples.push_back(value);
        }
    }
    return samples;
}

struct ParseCase {
    const char* name;
    std::string bytes;
    bool valid;
    std::uint32_t channels;
    std::size_t frames;
};

class WavParseTest : public testing::TestWithParam<ParseCase> {};

TEST_P(WavParseTest, ReadsWhatItCanAndRefusesTheRest) {
    const auto& c = GetParam();
    std::string error;
    const auto file = sim::WavFile::parse(c.bytes, false, error);
    ASSERT_EQ(file != nullptr, c.valid) << error;
    if (file) {
        EXPECT_EQ(file->channels(), c.channels);
        EXPECT_EQ(file->frames(), c.frames);
    } else {
        EXPECT_FALSE(error.empty());
    }
}

const std::string pcm16 = wavBytes(1, 2, 16000, 16, {0.5f, -0.5f, 0.25f, -0.25f});
INSTANTIATE_TEST_SUITE_P(
    Files, WavParseTest,
    testing::Values(
        ParseCase{"pcm16_stereo", pcm16, true, 2, 2},
        ParseCase{"float32_mono", wavBytes(3, 1, 48000, 32, {0.1f, 0.2f, 0.3f}), true, 1, 3},
        ParseCase{"data_cut_short_is_refused", pcm16.substr(0, pcm16.size() - 2), false, 0, 0},
        // A writer that never finished its header: the chunk claims 4 GiB.
        ParseCase{"data_claiming_more_than_the_file_is_refused",
                  pcm16.substr(0, 52) + std::string(4, '\xFF') + pcm16.substr(56), false, 0, 0},
        ParseCase{"eight_bit_is_refused", wavBytes(1, 1, 8000, 8, {}) + std::string(4, '\0'), false,
                  0, 0},
        ParseCase{"not_riff", "RIFX" + pcm16.substr(4), false, 0, 0},
        ParseCase{"no_data_chunk", pcm16.substr(0, 48), false, 0, 0},
        ParseCase{"truncated_format", pcm16.substr(0, 30), false, 0, 0},
        ParseCase{"empty", std::string(), false, 0, 0}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

class WavSoundTest : public SimulatorTest {};

// A private temporary directory, removed with everything in it when the test ends.
class TemporaryDirectory {
  public:
    TemporaryDirectory() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tovrin-wav-XXXXXX");
        if (::mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    ~TemporaryDirectory() {
        if (!path_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// The frequency of a tone from its rising zero crossings, interpolated between samples.
double toneFrequency(const std::vector<float>& samples, double sampleRate) {
    std::vector<double> crossings;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            crossings.push_back(static_cast<double>(i - 1) +
                                samples[i - 1] / (samples[i - 1] - samples[i]));
        }
    }
    if (crossings.size() < 2) {
        return 0;
    }
    return static_cast<double>(crossings.size() - 1) * sampleRate /
           (crossings.back() - crossings.front());
}

TEST_F(WavSoundTest, AProcessPlaysItsFileIntoTheTapAtTheDevicesRate) {
    const TemporaryDirectory directory;
    ASSERT_FALSE(directory.path().empty());
    const std::string path = directory.path() / "tone.wav";
    // One second of a 1 kHz tone at 16 kHz, played by a device at 48 kHz: a player that copied
    // samples without converting the rate would give a 3 kHz tone.
    std::ofstream(path, std::ios::binary)
        << wavBytes(1, 1, 16000, 16, sine(1000, 16000, 16000, 1, 0.5f));
    loadWorld(
        {{"processes", {{{"pid", 600}, {"runningOutput", true}, {"sound", {{"wav", path}}}}}}});
    TapRig rig;
    ASSERT_EQ(rig.createTap(), 0);
    ASSERT_EQ(rig.createDevice(), 0);
    AudioStreamBasicDescription format{};
    ASSERT_EQ(readProperty(rig.tap, kAudioTapPropertyFormat, format), 0);
    ASSERT_EQ(format.mSampleRate, 48000.0);
    struct Cycle {
        double rms = 0;
        double hz = 0;
    };
    std::mutex mutex;
    std::vector<Cycle> cycles;
    auto arrived = dispatch::makeSemaphore(0);
    const auto queue = dispatch::makeSerialQueue("test.wav");
    ASSERT_EQ(rig.createIoProc(queue,
                               [&](const AudioTimeStamp*, const AudioBufferList* input,
                                   const AudioTimeStamp*, AudioBufferList*, const AudioTimeStamp*) {
                                   const auto& buffer = input->mBuffers[0];
                                   const auto* samples = static_cast<const float*>(buffer.mData);
                                   const std::size_t count = buffer.mDataByteSize / sizeof(float);
                                   std::vector<float> first;  // the first channel
                                   double sum = 0;
                                   for (std::size_t i = 0; i < count; i += buffer.mNumberChannels) {
                                       first.push_back(samples[i]);
                                       sum += double{samples[i]} * samples[i];
                                   }
                                   const Cycle cycle{
                                       std::sqrt(sum / static_cast<double>(first.size())),
                                       toneFrequency(first, format.mSampleRate)};
                                   std::lock_guard lock(mutex);
                                   cycles.push_back(cycle);
                                   arrived->signal();
                               }),
              0);
    ASSERT_EQ(AudioDeviceStart(rig.device, rig.proc), 0);
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(arrived->wait(patience()));
    }
    rig.tearDown();
    dispatch::sync(queue, [] {});  // a cycle still running has ended
    std::lock_guard lock(mutex);
    for (const Cycle& cycle : cycles) {
        EXPECT_NEAR(cycle.rms, 0.5 / std::sqrt(2.0), 0.03);
        EXPECT_NEAR(cycle.hz, 1000.0, 10.0);
    }
}

TEST_F(WavSoundTest, TheWorldRefusesAFileThatIsNotWav) {
    const sim::Reply reply = [] {
        sim::Channel channel(std::getenv("TOVRIN_SIM_SOCKET"), "control", "wav check");
        return channel.call(
            "world.merge",
            {{"patch",
              {{"processes", {{{"pid", 601}, {"sound", {{"wav", "/nonexistent.wav"}}}}}}}}});
    }();
    EXPECT_NE(reply.status, 0);
    EXPECT_NE(reply.result.value("error", std::string()).find("/nonexistent.wav"),
              std::string::npos);
}

}  // namespace
}  // namespace core_audio_test
