/*
 * Keeps the streams in a map by id and pairs each change of the map with a report to the
 * inspector. add reports a creation once the stream is stored, remove an end once it is erased,
 * and reclaimClient goes through remove so that streams left behind take the same path. The
 * lookups answer null for an unknown id, and owned does so too for another client's stream.
 */
#include "screen_capture/stream_table.h"

#include "platform/screen_capture_types.h"

namespace sim::screen_capture {

bool Stream::deliversAudio() const {
    return settings.capturesAudio &&
           outputTypes.count(static_cast<std::int64_t>(
               screencapture::SCStreamOutputType::SCStreamOutputTypeAudio)) != 0;
}

Stream& StreamTable::add(Stream stream) {
    const StreamId id = nextId_++;
    stream.id = id;
    stream.excludedPids = {stream.settings.excludedPids.begin(),
                           stream.settings.excludedPids.end()};
    // Read before the move below, after which `stream` can no longer be relied on.
    const std::uint64_t client = stream.client;
    auto [entry, inserted] = streams_.emplace(id, std::move(stream));
    inspector_.objectCreated(client, streamKind, id);
    // A map's references survive other insertions and removals, so this one holds until the stream
    // itself is removed.
    return entry->second;
}

void StreamTable::remove(StreamId id, End end) {
    auto found = streams_.find(id);
    if (found == streams_.end()) {
        return;
    }
    if (found->second.clock) {
        found->second.clock->stop();
    }
    // Taken while the entry still exists, since detail looks the stream up by id and would give
    // null after the erase.
    const nlohmann::json last = detail(id);
    const std::uint64_t client = found->second.client;
    streams_.erase(found);
    if (end == End::reclaimed) {
        inspector_.objectReclaimed(client, streamKind, id, last);
    } else {
        inspector_.objectDestroyed(client, streamKind, id, last);
    }
}

void StreamTable::reclaimClient(std::uint64_t client) {
    // The ids are collected first because remove erases from the map this loop walks, which would
    // invalidate its iterator.
    std::vector<StreamId> left;
    for (const auto& [id, stream] : streams_) {
        if (stream.client == client) {
            left.push_back(id);
        }
    }
    for (const StreamId id : left) {
        remove(id, End::reclaimed);
    }
}

Stream* StreamTable::find(StreamId id) {
    auto found = streams_.find(id);
    return found == streams_.end() ? nullptr : &found->second;
}

Stream* StreamTable::owned(std::uint64_t client, StreamId id) {
    Stream* stream = find(id);
    return stream != nullptr && stream->client == client ? stream : nullptr;
}

nlohmann::json StreamTable::detail(StreamId id) const {
    const auto found = streams_.find(id);
    if (found == streams_.end()) {
        return nullptr;
    }
    const Stream& stream = found->second;
    return {{"display", stream.settings.display},
            {"running", stream.running()},
            {"capturesAudio", stream.settings.capturesAudio},
            {"outputTypes", stream.outputTypes},
            {"cycles", stream.clock ? stream.clock->delivered() : 0},
            {"caughtUp", stream.clock ? stream.clock->caughtUp() : 0},
            {"skippedLate", stream.clock ? stream.clock->skippedLate() : 0},
            {"slept", stream.clock ? stream.clock->slept() : 0},
            {"droppedByFault", stream.droppedByFault},
            {"buffersSent", stream.buffersSent},
            {"droppedInTransit", stream.droppedInTransit},
            {"droppedByClient", stream.droppedByClient}};
}

}  // namespace sim::screen_capture
