// The platform layer's one connection to the simulated macOS (the tovrin-sim daemon).
//
// It is opened by the first platform call that needs the simulated system and lives until the
// process ends. When no daemon answers, the process ends right there with one line on standard
// error and status 1, the way a Mac program stops when a framework it needs is missing.
//
// Reading the socket is a role that one thread holds at a time. Until the process registers an
// event handler, a calling thread takes the role itself and reads until its own reply arrives,
// handing on the replies of other callers it meets; this keeps a call to one send, one receive
// and no thread hand-off, which is what makes a once-a-second poll of hundreds of properties
// cheap. The first event handler starts a receiver thread that takes the role for good, since
// events (IO cycles, listener changes) must be read while nobody calls.
#pragma once

#include "wire/message.h"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace simulated {

struct DaemonReply {
    std::int32_t status = 0;
    nlohmann::json result;
    std::string body;
};

class DaemonClient {
  public:
    // Runs on whichever thread reads the socket; must not block (post work to a queue instead).
    // The event is the handler's to keep.
    using EventHandler = std::function<void(nlohmann::json header, std::string body)>;

    // The process's client, connected on first use. Never destroyed: threads may still call it
    // while the process exits.
    static DaemonClient& shared();

    // Sends a request and blocks the calling thread until its reply arrives. Any thread.
    DaemonReply call(const std::string& op, nlohmann::json args = nlohmann::json::object(),
                     std::string body = {});

    // Events whose "target" member equals the returned id go to the handler until removed.
    std::uint64_t addEventHandler(EventHandler handler);
    void removeEventHandler(std::uint64_t target);

    const std::string& socketPath() const { return socketPath_; }

  private:
    explicit DaemonClient(std::string socketPath);
    void connectOrExit();
    void receiveLoop();
    // Reads once from the socket and hands out what arrived. Only the holder of the reading
    // role calls it.
    void readAndDispatch();
    // Lets a waiting caller, or the receiver thread, take the reading role. stateMutex_ held.
    void releaseReadingRole();
    [[noreturn]] void lostDaemon(const std::string& reason) const;

    struct PendingCall {
        bool done = false;
        DaemonReply reply;
        std::condition_variable replied;  // one per call, so a reply wakes only its caller
    };

    std::string socketPath_;
    int fd_ = -1;
    std::mutex sendMutex_;
    std::mutex stateMutex_;
    std::int64_t nextId_ = 1;
    std::map<std::int64_t, std::shared_ptr<PendingCall>> pending_;
    bool readerActive_ = false;           // a thread holds the reading role
    bool receiverStarted_ = false;        // the receiver thread exists (and holds the role)
    std::condition_variable readerFree_;  // the receiver thread waits here for the role
    wire::Decoder decoder_;               // used only by the holder of the reading role
    std::uint64_t nextTarget_ = 1;
    std::map<std::uint64_t, std::shared_ptr<EventHandler>> handlers_;
};

}  // namespace simulated
