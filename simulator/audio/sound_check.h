// Whether every sound of a candidate world can be played: the world model knows only that a
// sound names a WAV file, the audio side knows what a playable file is.
#pragma once

#include "world/audio_world.h"

#include <string>

namespace sim {

// False, with the process and the reason in `error`, when some process's WAV file cannot be
// read or is not a WAV file this simulator plays.
bool checkSounds(const AudioWorld& world, std::string& error);

}  // namespace sim
