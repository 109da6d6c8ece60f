// The sound files a world names: only regular files of bounded size are read, nothing blocks
// (a FIFO without a writer would stop the daemon for everyone), and a file is parsed once per
// version of it, not on every change of the world.
#include "audio/sound_files.h"
#include "daemon/limits.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace {

void put16(std::string& out, std::uint32_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

// A 16-bit WAV file of `frames` silent frames of `channels` channels at 8 kHz.
std::string silentWav(std::uint16_t channels, std::uint32_t frames) {
    const std::uint32_t dataBytes = frames * channels * 2;
    std::string out = "RIFF";
    put32(out, 36 + dataBytes);
    out += "WAVEfmt ";
    put32(out, 16);
    put16(out, 1);
    put16(out, channels);
    put32(out, 8000);
    put32(out, 8000 * channels * 2);
    put16(out, channels * 2);
    put16(out, 16);
    out += "data";
    put32(out, dataBytes);
    return out + std::string(dataBytes, '\0');
}

// A private directory for the test's files, removed afterwards.
struct Scratch {
    Scratch() {
        char pattern[] = "/tmp/tovrin-sound-XXXXXX";
        EXPECT_NE(::mkdtemp(pattern), nullptr);
        directory = pattern;
    }
    ~Scratch() { std::filesystem::remove_all(directory); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    std::string path(const std::string& name) const { return directory + "/" + name; }
    std::string write(const std::string& name, const std::string& bytes) const {
        std::ofstream(path(name), std::ios::binary) << bytes;
        return path(name);
    }
    // A file of `size` bytes that starts with `head` and is a hole after it: large on paper,
    // nothing on disk.
    std::string sparse(const std::string& name, const std::string& head, off_t size) const {
        write(name, head);
        EXPECT_EQ(::truncate(path(name).c_str(), size), 0);
        return path(name);
    }

    std::string directory;
};

struct RefusedCase {
    const char* name;
    std::function<std::string(const Scratch&)> make;  // returns the path
    const char* error;
};

class RefusedSoundFileTest : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedSoundFileTest, IsRefusedAtOnceWithTheReason) {
    const Scratch scratch;
    const std::string file = GetParam().make(scratch);
    std::string error;
    EXPECT_EQ(sim::SoundFiles::shared().get(file, error), nullptr);
    EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Files, RefusedSoundFileTest,
    testing::Values(
        RefusedCase{"fifo_without_a_writer",
                    [](const Scratch& scratch) {
                        const auto fifo = scratch.path("sound.fifo");
                        EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
                        return fifo;
                    },
                    "is not a regular file"},
        RefusedCase{"endless_device", [](const Scratch&) { return std::string("/dev/zero"); },
                    "is not a regular file"},
        RefusedCase{"directory", [](const Scratch& scratch) { return scratch.directory; },
                    "is not a regular file"},
        RefusedCase{"missing", [](const Scratch& scratch) { return scratch.path("missing.wav"); },
                    "No such file"},
        RefusedCase{"gigabyte_that_is_not_wav",
                    [](const Scratch& scratch) {
                        return scratch.sparse("big.bin", "not a wav", off_t{1} << 30);
                    },
                    "larger than the limit of 67108864 bytes"},
        RefusedCase{"wav_with_a_huge_chunk_before_its_header",
                    [](const Scratch& scratch) {
                        std::string head = "RIFF";
                        put32(head, 0xFFFFFFF0u);
                        head += "WAVEjunk";
                        put32(head, 256u << 20);
                        return scratch.sparse("padded.wav", head, (off_t{256} << 20) + 100);
                    },
                    "larger than the limit"},
        RefusedCase{"cut_short_in_its_data",
                    [](const Scratch& scratch) {
                        const std::string whole = silentWav(1, 100);
                        return scratch.write("short.wav", whole.substr(0, whole.size() - 10));
                    },
                    "cut short"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(SoundFiles, ReadsAFileOncePerVersion) {
    const Scratch scratch;
    const std::string file = scratch.write("tone.wav", silentWav(1, 400));
    std::string error;
    auto first = sim::SoundFiles::shared().get(file, error);
    ASSERT_NE(first, nullptr) << error;
    EXPECT_EQ(first->channels(), 1u);

    // The same bytes count, the same inode, the same modification time: the same version, so
    // the new content is not read.
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    {
        std::fstream rewrite(file, std::ios::in | std::ios::out | std::ios::binary);
        rewrite << silentWav(2, 200);
    }
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    EXPECT_EQ(sim::SoundFiles::shared().get(file, error), first);

    // A new modification time is a new version.
    const timespec later[2] = {before.st_atim, {before.st_mtim.tv_sec + 1, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), later, 0), 0);
    const auto second = sim::SoundFiles::shared().get(file, error);
    ASSERT_NE(second, nullptr) << error;
    EXPECT_EQ(second->channels(), 2u);
}

}  // namespace
