#include "connection/daemon_client.h"

#include "platform/dispatch.h"
#include "wire/message.h"
#include "wire/protocol.h"
#include "wire/unix_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace simulated {
namespace {

// How long the first exchange may take before the daemon counts as not answering. Later calls
// have no limit: some of them stand for prompts that the simulated user may leave open.
constexpr int helloTimeoutMilliseconds = 5000;

// One write: the line is far shorter than PIPE_BUF, so a pipe takes it whole, and the process
// ends right after it whatever the outcome.
void writeLineToStandardError(const std::string& line) {
    const ssize_t written = ::write(2, line.data(), line.size());
    (void)written;
}

}  // namespace

DaemonClient& DaemonClient::shared() {
    // Leaked on purpose: exit() may run while other threads still use the connection.
    static DaemonClient* client = [] {
        auto* created = new DaemonClient(wire::socketPathFromEnvironment());
        created->connectOrExit();
        return created;
    }();
    return *client;
}

DaemonClient::DaemonClient(std::string socketPath) : socketPath_(std::move(socketPath)) {}

void DaemonClient::lostDaemon(const std::string& reason) const {
    writeLineToStandardError(std::string(program_invocation_short_name) +
                             ": no simulated macOS answers at " + socketPath_ + " (" + reason +
                             "); start one with: tovrin-sim serve --socket " + socketPath_ + "\n");
    ::_exit(1);
}

void DaemonClient::connectOrExit() {
    std::string error;
    fd_ = wire::connectToDaemon(socketPath_, error);
    if (fd_ < 0) {
        lostDaemon(error);
    }
    // A tool started with standard input, output or error closed would get its connection on
    // that number, and then read its requests' replies as input or write its output into the
    // daemon. On a Mac the connection is no standard stream, so it is moved above them here.
    if (fd_ <= STDERR_FILENO) {
        const int moved = ::fcntl(fd_, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        if (moved < 0) {
            lostDaemon(std::strerror(errno));
        }
        ::close(fd_);
        fd_ = moved;
    }
    // The hello is read here, before the receiver thread exists, so that a daemon that accepts
    // but never answers cannot hang the tool.
    const std::string hello =
        wire::encode(wire::Message{{{"id", 0},
                                    {"op", wire::helloOp},
                                    {"args",
                                     {{wire::hello::role, wire::roleTool},
                                      {wire::hello::name, program_invocation_short_name}}}},
                                   {}});
    if (!wire::sendAll(fd_, hello.data(), hello.size())) {
        lostDaemon(std::strerror(errno));
    }
    wire::Decoder decoder;
    wire::Message reply;
    while (decoder.next(reply) != wire::Decoder::Result::message) {
        pollfd waiting{fd_, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, helloTimeoutMilliseconds);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready == 0) {
            lostDaemon("no answer within 5 s");
        }
        char buffer[4096];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) {
            lostDaemon(n == 0 ? "connection closed" : std::strerror(errno));
        }
        decoder.feed(buffer, static_cast<std::size_t>(n));
    }
    if (reply.header.value("status", -1) != 0 || reply.header.value("id", -1) != 0) {
        lostDaemon("unexpected answer to hello");
    }
    decoder_ = std::move(decoder);  // bytes that came after the hello belong to the next reader
}

DaemonReply DaemonClient::call(const std::string& op, nlohmann::json args, std::string body) {
    auto pending = std::make_shared<PendingCall>();
    std::int64_t id;
    {
        std::lock_guard lock(stateMutex_);
        id = nextId_++;
        pending_.emplace(id, pending);
    }
    const std::string bytes = wire::encode(
        wire::Message{{{"id", id}, {"op", op}, {"args", std::move(args)}}, std::move(body)});
    {
        std::lock_guard lock(sendMutex_);
        if (!wire::sendAll(fd_, bytes.data(), bytes.size())) {
            lostDaemon(std::strerror(errno));
        }
    }
    std::unique_lock lock(stateMutex_);
    while (!pending->done) {
        if (readerActive_) {
            // Another thread reads; it wakes us with our reply, or when it gives up the role.
            pending->replied.wait(lock);
            continue;
        }
        readerActive_ = true;
        lock.unlock();
        readAndDispatch();
        lock.lock();
        if (pending->done) {
            releaseReadingRole();
        } else {
            readerActive_ = false;  // keep reading: take the role again at once
        }
    }
    return std::move(pending->reply);
}

void DaemonClient::releaseReadingRole() {
    readerActive_ = false;
    readerFree_.notify_one();
    // Any caller still waiting may take the role; waking them all is cheap, there are few.
    for (auto& [id, call] : pending_) {
        call->replied.notify_one();
    }
}

std::uint64_t DaemonClient::addEventHandler(EventHandler handler) {
    std::lock_guard lock(stateMutex_);
    const std::uint64_t target = nextTarget_++;
    handlers_.emplace(target, std::make_shared<EventHandler>(std::move(handler)));
    if (!receiverStarted_) {
        receiverStarted_ = true;
        dispatch::detachThread([this] { receiveLoop(); });
    }
    return target;
}

void DaemonClient::removeEventHandler(std::uint64_t target) {
    std::lock_guard lock(stateMutex_);
    handlers_.erase(target);
}

// Runs on the receiver thread for the life of the process, once an event handler exists.
void DaemonClient::receiveLoop() {
    {
        std::unique_lock lock(stateMutex_);
        readerFree_.wait(lock, [this] { return !readerActive_; });
        readerActive_ = true;  // never given back: callers now wait for their replies
    }
    for (;;) {
        readAndDispatch();
    }
}

void DaemonClient::readAndDispatch() {
    char buffer[wire::readChunkBytes];
    ssize_t n;
    do {
        n = ::recv(fd_, buffer, sizeof buffer, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        lostDaemon(n == 0 ? "the daemon went away" : std::strerror(errno));
    }
    decoder_.feed(buffer, static_cast<std::size_t>(n));
    wire::Message message;
    for (;;) {
        const auto result = decoder_.next(message);
        if (result == wire::Decoder::Result::needMore) {
            return;
        }
        if (result == wire::Decoder::Result::malformed) {
            lostDaemon("malformed message from the daemon");
        }
        auto& header = message.header;
        if (header.contains("event")) {
            std::shared_ptr<EventHandler> handler;
            {
                std::lock_guard lock(stateMutex_);
                auto found = handlers_.find(header.value("target", std::uint64_t{0}));
                if (found != handlers_.end()) {
                    handler = found->second;
                }
            }
            if (handler) {
                (*handler)(std::move(header), std::move(message.body));
            }
            continue;
        }
        std::lock_guard lock(stateMutex_);
        auto found = pending_.find(header.value("id", std::int64_t{-1}));
        if (found == pending_.end()) {
            continue;
        }
        auto& reply = found->second->reply;
        reply.status = header.value("status", 0);
        if (auto member = header.find("result"); member != header.end()) {
            reply.result = std::move(*member);  // moved, not copied: the header is dropped next
        }
        reply.body = std::move(message.body);
        found->second->done = true;
        found->second->replied.notify_one();
        pending_.erase(found);
    }
}

}  // namespace simulated
