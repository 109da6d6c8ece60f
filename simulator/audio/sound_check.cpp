/*
 * Loads each distinct WAV file of a candidate world through the shared SoundFiles cache and adds
 * up its memory. Success makes those paths the kept set; a refusal drops what is outside the
 * earlier kept set and leaves that set as it was.
 */
#include "audio/sound_check.h"

#include "audio/sound_files.h"
#include "daemon/limits.h"

#include <set>

namespace sim {

bool checkSounds(const AudioWorld& world, std::string& error) {
    SoundFiles& files = SoundFiles::shared();
    std::set<std::string> paths;
    std::size_t sampleBytes = 0;
    for (std::size_t i = 0; i < world.processes.size(); ++i) {
        const SoundSpec& sound = world.processes[i].sound;
        if (sound.kind != SoundSpec::Kind::wav || paths.count(sound.wavPath) != 0) {
            continue;
        }
        std::string wavError;
        const auto file = files.get(sound.wavPath, wavError);
        if (file == nullptr) {
            error = "processes[" + std::to_string(i) + "].sound.wav: " + wavError;
            files.forgetRefused();
            return false;
        }
        paths.insert(sound.wavPath);
        // Counts floats in memory, not bytes on disk: 96000 16-bit samples take 192000 bytes in
        // the file and 384000 here. A file named by several processes counts once.
        sampleBytes += file->samples().size() * sizeof(float);
        if (sampleBytes > limits::maxSoundSampleBytesTotal) {
            error = "processes[" + std::to_string(i) +
                    "].sound.wav: the world's sound files would take more than " +
                    std::to_string(limits::maxSoundSampleBytesTotal) + " bytes once read";
            files.forgetRefused();
            return false;
        }
    }
    files.keepOnly(std::move(paths));
    return true;
}

}  // namespace sim
