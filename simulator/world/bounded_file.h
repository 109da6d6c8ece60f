// Reading a file named by a client or a command line without trusting it: bounded in size, and,
// where the reader must not block, refused unless it is a regular file.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim {

// Which version of a file was read: a file is the same as long as these stay the same.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modifiedNs = 0;
    bool operator==(const FileIdentity&) const = default;
};

enum class FileKinds {
    // Regular files only, opened without blocking: for readers on the daemon's loop, where a
    // FIFO without a writer or a device without an end would stop every client.
    regularOnly,
    // Also pipes and devices (a world given as `<(...)` on a command line), read up to the bound.
    any,
};

// Reads the whole file at `path` into `out`. False with `error` naming the path and the reason
// when it cannot be opened, is not a kind `kinds` allows, or holds more than `maxBytes`.
bool readBoundedFile(const std::string& path, std::size_t maxBytes, FileKinds kinds,
                     std::string& out, std::string& error, FileIdentity* identity = nullptr);

// The identity of the file at `path` now, without opening it; false when there is none.
bool fileIdentity(const std::string& path, FileIdentity& out);

}  // namespace sim
