// The WAV files that the world's processes play, each read and parsed once per version of the
// file (its device, inode, size and modification time), however often the world changes. The
// world's check and the sound sources share it, so a file is read once for both. Used on the
// event loop's thread; locked all the same, since in-process daemons of tests share it.
#pragma once

#include "audio/wav_file.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace sim {

class SoundFiles {
  public:
    static SoundFiles& shared();

    // The parsed file at `path`, or null with `error` saying why it cannot be played. A file
    // that has not changed since it was last read is not read again, nor is its refusal.
    std::shared_ptr<const WavFile> get(const std::string& path, std::string& error);
    // Keeps only the files named, those of a world just checked, and remembers them as the
    // files to keep. Sources that play a forgotten file keep it until they stop.
    void keepOnly(std::set<std::string> paths);
    // Forgets what was read since the last keepOnly: the world that named it was refused.
    void forgetRefused();

  private:
    struct Entry {
        FileIdentity identity;
        std::shared_ptr<const WavFile> file;
        std::string error;
    };
    std::mutex mutex_;
    std::map<std::string, Entry> entries_;
    std::set<std::string> kept_;
};

}  // namespace sim
