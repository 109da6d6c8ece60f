/*
 * Caches parsed WAV files and refusals by path, under one mutex that is also held while a file
 * loads. An entry is served only while the file's identity still matches the stored one. keepOnly
 * sets which paths survive, and forgetRefused prunes back to that set without changing it.
 */
#include "audio/sound_files.h"

namespace sim {

SoundFiles& SoundFiles::shared() {
    static SoundFiles* files = new SoundFiles();  // never destroyed: daemon threads outlive main
    return *files;
}

std::shared_ptr<const WavFile> SoundFiles::get(const std::string& path, std::string& error) {
    std::lock_guard lock(mutex_);
    FileIdentity now;
    const auto found = entries_.find(path);
    // stat, unlike open, never waits on a FIFO.
    if (found != entries_.end() && fileIdentity(path, now) && now == found->second.identity) {
        error = found->second.error;
        return found->second.file;
    }
    Entry entry;
    entry.file = WavFile::load(path, entry.error, &entry.identity);
    error = entry.error;
    // Taken before entry is moved into the map, which would leave entry.file empty.
    auto file = entry.file;
    if (entry.identity == FileIdentity{}) {
        entries_.erase(path);  // nothing was opened: try again next time
    } else {
        entries_[path] = std::move(entry);
    }
    return file;
}

void SoundFiles::keepOnly(std::set<std::string> paths) {
    std::lock_guard lock(mutex_);
    kept_ = std::move(paths);
    std::erase_if(entries_, [&](const auto& entry) { return kept_.count(entry.first) == 0; });
}

void SoundFiles::forgetRefused() {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const auto& entry) { return kept_.count(entry.first) == 0; });
}

}  // namespace sim
