#include "audio/sound_check.h"

#include "audio/wav_file.h"

namespace sim {

bool checkSounds(const AudioWorld& world, std::string& error) {
    for (std::size_t i = 0; i < world.processes.size(); ++i) {
        const SoundSpec& sound = world.processes[i].sound;
        if (sound.kind != SoundSpec::Kind::wav) {
            continue;
        }
        std::string wavError;
        if (!WavFile::probe(sound.wavPath, wavError)) {
            error = "processes[" + std::to_string(i) + "].sound.wav: " + wavError;
            return false;
        }
    }
    return true;
}

}  // namespace sim
