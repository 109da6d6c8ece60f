/*
 * Turns the bytes of a RIFF WAVE file into interleaved float samples. load reads the file within a
 * size limit and hands the bytes to parse, which walks the chunks in order, remembers the format
 * chunk and finishes at the first data chunk. Sizes claimed by the file are compared with the
 * bytes really present before samples are read. Failures return null with a reason in error.
 */
#include "wav_file.h"

#include "daemon/limits.h"

#include <cstring>

namespace sim {
namespace {

constexpr std::uint16_t formatPcm = 1;
constexpr std::uint16_t formatFloat = 3;
// A wrapper tag: the actual sample format is read from further inside the chunk.
constexpr std::uint16_t formatExtensible = 0xFFFE;

std::uint32_t little32(const char* bytes) {
    // Unsigned bytes avoid sign extension, and shifting gives the same result on any host byte
    // order: 44 AC 00 00 in hex is 44100.
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
           (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

std::uint16_t little16(const char* bytes) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

}  // namespace

std::shared_ptr<const WavFile> WavFile::parse(std::string_view bytes, bool headerOnly,
                                              std::string& error) {
    // The first 12 bytes are the RIFF tag, a size and the WAVE tag. That size is not used; the
    // length of bytes sets the bounds.
    if (bytes.size() < 12 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE") {
        error = "not a RIFF WAVE file";
        return nullptr;
    }
    std::uint16_t format = 0;
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    std::uint16_t bits = 0;
    bool haveFormat = false;
    std::size_t offset = 12;
    // A chunk header takes 8 bytes, so a shorter tail ends the walk. The condition also keeps the
    // subtraction for available from wrapping.
    while (offset + 8 <= bytes.size()) {
        const std::string_view id = bytes.substr(offset, 4);
        const std::uint32_t size = little32(bytes.data() + offset + 4);
        const std::size_t start = offset + 8;
        const std::size_t available = bytes.size() - start;
        if (id == "fmt ") {
            // size is what the chunk claims, available what the buffer holds; both must cover the
            // fields read below.
            if (size < 16 || available < 16) {
                error = "the format chunk is truncated";
                return nullptr;
            }
            const char* chunk = bytes.data() + start;
            format = little16(chunk);
            channels = little16(chunk + 2);
            rate = little32(chunk + 4);
            bits = little16(chunk + 14);
            if (format == formatExtensible) {
                if (size < 40 || available < 40) {
                    error = "the extensible format chunk is truncated";
                    return nullptr;
                }
                format = little16(chunk + 24);  // the sub-format GUID starts with the tag
            }
            haveFormat = true;
        } else if (id == "data") {
            // The sample layout is known only from the format chunk, so the data cannot be
            // interpreted before it.
            if (!haveFormat) {
                error = "the data chunk comes before the format chunk";
                return nullptr;
            }
            const bool pcm16 = format == formatPcm && bits == 16;
            const bool float32 = format == formatFloat && bits == 32;
            if (!pcm16 && !float32) {
                error = "only 16-bit integer and 32-bit float samples are read";
                return nullptr;
            }
            // At least one channel also keeps bytesPerFrame from being zero in the division below.
            if (channels < 1 || channels > 8 || rate < 1000 || rate > 768000) {
                error = "unsupported channel count or sample rate";
                return nullptr;
            }
            auto file = std::make_shared<WavFile>();
            file->sampleRate_ = rate;
            file->channels_ = channels;
            // Returns before the data size is checked, so a header alone is enough; frames() is
            // then 0.
            if (headerOnly) {
                return file;
            }
            const std::size_t bytesPerFrame = std::size_t{channels} * (bits / 8u);
            // A file cut short (an interrupted copy, a recorder that never finished its
            // header) is refused rather than played as far as it goes, so that a test never
            // hears less than the file it names.
            if (size > available) {
                error = "the data chunk is cut short: it claims " + std::to_string(size) +
                        " bytes and the file holds " + std::to_string(available);
                return nullptr;
            }
            // Drops a trailing partial frame: 10 bytes of 16-bit stereo, at 4 bytes per frame,
            // make 2 frames. Refusing zero frames lets the looping source index frame 0 without a
            // check.
            const std::size_t frameCount = size / bytesPerFrame;
            if (frameCount == 0) {
                error = "the data chunk holds no whole frame";
                return nullptr;
            }
            file->samples_.resize(frameCount * channels);
            const char* data = bytes.data() + start;
            for (std::size_t i = 0; i < file->samples_.size(); ++i) {
                if (pcm16) {
                    const auto sample = static_cast<std::int16_t>(little16(data + 2 * i));
                    // Dividing by 32768 maps -32768 to exactly -1 and 32767 to just under 1.
                    file->samples_[i] = static_cast<float>(sample) / 32768.0f;
                } else {
                    const std::uint32_t word = little32(data + 4 * i);
                    float sample;
                    // Copies the bit pattern; a cast would convert the integer's value instead.
                    // Float samples are neither scaled nor clamped.
                    std::memcpy(&sample, &word, sizeof sample);
                    file->samples_[i] = sample;
                }
            }
            return file;
        }
        // A chunk of 5 bytes starting at 20 puts the next header at 26. An offset past the end
        // simply ends the loop.
        offset = start + size + (size & 1u);  // chunks are padded to even sizes
    }
    error = haveFormat ? "no data chunk" : "no format chunk";
    return nullptr;
}

std::shared_ptr<const WavFile> WavFile::load(const std::string& path, std::string& error,
                                             FileIdentity* identity) {
    std::string bytes;
    // identity is filled by the read, not the parse, so SoundFiles can also remember a file that
    // was read but refused.
    if (!readBoundedFile(path, limits::maxSoundFileBytes, FileKinds::regularOnly, bytes, error,
                         identity)) {
        return nullptr;
    }
    auto file = parse(bytes, false, error);
    if (file == nullptr) {
        // parse knows only bytes, so the path is put in front of its reason here.
        error = path + ": " + error;
    }
    return file;
}

}  // namespace sim
