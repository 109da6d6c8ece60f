#include "daemon.h"

#include "daemon/limits.h"
#include "socket_directory.h"
#include "wire/json_fields.h"
#include "wire/protocol.h"

#include <malloc.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <limits>
#include <stdexcept>

namespace sim {

void Request::reply(std::int32_t status, nlohmann::json result, std::string replyBody) const {
    daemon->reply(client, id, status, std::move(result), std::move(replyBody));
}

Daemon::Daemon(std::string socketPath, World world)
    : socketPath_(std::move(socketPath)), world_(std::move(world)) {
    listening_ = listenOnPrivateSocket(socketPath_);

    // SIGTERM and SIGINT end the loop; reading them from a descriptor keeps all work on the
    // loop's thread instead of in signal-handler context.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signalFd_ = ::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
    // A client that vanishes mid-write must not kill the daemon.
    std::signal(SIGPIPE, SIG_IGN);

    loop_.watch(listening_.fd, EPOLLIN, [this](std::uint32_t) { acceptClients(); });
    loop_.watch(signalFd_, EPOLLIN, [this](std::uint32_t) {
        signalfd_siginfo info{};
        while (::read(signalFd_, &info, sizeof info) == sizeof info) {
        }
        loop_.stop();
    });
}

Daemon::~Daemon() {
    for (auto& [id, session] : sessions_) {
        session->close();
    }
    sessions_.clear();
    if (!acceptPaused_) {
        loop_.unwatch(listening_.fd);
    }
    loop_.unwatch(signalFd_);
    ::close(listening_.fd);
    ::close(signalFd_);
    removeOwnSocket(socketPath_, listening_);
}

void Daemon::run() {
    loop_.run();
}

void Daemon::acceptClients() {
    // A bounded batch per wake-up, so that a storm of connections cannot starve the clients
    // already served; the listening socket stays readable for the next round.
    for (int accepted = 0; accepted < 64; ++accepted) {
        const int fd = ::accept4(listening_.fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                pauseAccepting(errno);
            }
            return;  // EAGAIN, or a failure that the next connection may not have
        }
        toldDescriptorShortage_ = false;
        wire::PeerCredentials peer;
        if (!wire::peerCredentials(fd, peer) || peer.uid != ::geteuid()) {
            std::cerr << "tovrin-sim: refused a peer of uid " << peer.uid << "\n";
            ::close(fd);
            continue;
        }
        adoptClient(fd, peer);
    }
}

void Daemon::pauseAccepting(int error) {
    // The pending connection stays in the backlog and keeps the socket readable: watching it
    // now would wake the loop at once, again and again.
    if (!toldDescriptorShortage_) {
        toldDescriptorShortage_ = true;
        std::cerr << "tovrin-sim: cannot accept clients (" << std::strerror(error)
                  << "); new clients wait while those connected are served\n";
    }
    acceptPaused_ = true;
    loop_.unwatch(listening_.fd);
    loop_.after(limits::acceptPauseOnDescriptorShortage, [this] {
        acceptPaused_ = false;
        loop_.watch(listening_.fd, EPOLLIN, [this](std::uint32_t) { acceptClients(); });
    });
}

pid_t Daemon::clientPid(std::uint64_t client) const {
    const auto found = sessions_.find(client);
    return found == sessions_.end() ? 0 : found->second->pid();
}

std::uint64_t Daemon::adoptClient(int fd, wire::PeerCredentials peer) {
    const std::uint64_t id = nextClient_++;
    auto session = std::make_shared<Session>(
        loop_, fd, id, peer, pendingOutput_, pendingInput_,
        [this](Session& s, wire::Message& m) { onMessage(s, m); },
        [this](Session& s) { onClosed(s); }, [this] { shedInput(); });
    sessions_.emplace(id, session);
    // Shown from the start, so that a client that never says hello is seen with its pid and
    // every call.
    inspector_.clientConnected(id, peer.pid, session->role, session->name);
    session->start();
    return id;
}

void Daemon::onMessage(Session& session, wire::Message& message) {
    const auto& header = message.header;
    Request request;
    request.daemon = this;
    request.client = session.id();
    // The id is answered as it came, so it must fit the reply's: 2^64 - 1 read as a signed
    // number would come back as -1.
    if (!header.contains("id") || !header["id"].is_number_integer() ||
        !wire::isIntegerIn(header["id"], std::numeric_limits<std::int64_t>::min(),
                           std::numeric_limits<std::int64_t>::max()) ||
        !header.contains("op") || !header["op"].is_string()) {
        session.close("it sent a request without an integer id of 64 bits and a text op");
        return;
    }
    request.id = header["id"].get<std::int64_t>();
    request.op = header["op"].get<std::string>();
    request.args = header.value("args", nlohmann::json::object());
    request.body = std::move(message.body);

    if (request.op == wire::helloOp) {
        hello(session, request);
        return;
    }
    inspector_.call(session.id(), request.op,
                    loggedWithArguments_.count(request.op) != 0 ? request.args : nlohmann::json());
    dispatch(request);
}

void Daemon::hello(Session& session, const Request& request) {
    if (session.introduced) {
        request.fail(wire::statusBadArguments, "this connection has already said hello");
        return;
    }
    const auto& args = request.args;
    auto text = [&args](const char* key, std::string& out) {
        const auto found = args.find(key);
        if (found == args.end()) {
            return true;
        }
        if (!found->is_string()) {
            return false;
        }
        out = found->get<std::string>();
        return true;
    };
    std::string role = "unknown";
    std::string name;
    if (!args.is_object() || !text(wire::hello::role, role) || !text(wire::hello::name, name)) {
        request.fail(wire::statusBadArguments,
                     "hello takes {\"role\": text, \"name\": text}; this one does not");
        session.close("its hello had arguments of the wrong type");
        return;
    }
    for (const auto& [field, value] :
         {std::pair{wire::hello::role, &role}, {wire::hello::name, &name}}) {
        if (value->size() > limits::maxHelloFieldBytes) {
            request.fail(wire::statusBadArguments, std::string("hello's ") + field + " takes " +
                                                       std::to_string(value->size()) +
                                                       " bytes, over the limit of " +
                                                       std::to_string(limits::maxHelloFieldBytes));
            session.close(std::string("its hello's ") + field + " was too long");
            return;
        }
    }
    session.introduced = true;
    session.role = std::move(role);
    session.name = std::move(name);
    inspector_.clientConnected(session.id(), session.pid(), session.role, session.name);
    request.reply(
        wire::statusOk,
        {{"daemon", "tovrin-sim"}, {"protocol", wire::protocolVersion}, {"client", session.id()}});
    for (const auto& observer : readyObservers_) {
        observer(session.id(), session.pid(), session.role);
    }
}

std::vector<std::string> Daemon::operations() const {
    std::vector<std::string> names;
    for (const auto& [op, handler] : handlers_) {
        names.push_back(op);
    }
    return names;
}

void Daemon::dispatch(const Request& request) {
    auto handler = handlers_.find(request.op);
    if (handler == handlers_.end()) {
        request.fail(wire::statusUnknownOperation, "unknown operation " + request.op);
        return;
    }
    try {
        handler->second(request);
    } catch (const std::exception& error) {
        // Arguments of the wrong shape or range: answer the client, keep serving everyone.
        request.fail(wire::statusBadArguments, error.what());
    }
}

void Daemon::onClosed(Session& session) {
    const std::uint64_t id = session.id();
    // This may run inside a service's walk over its objects (a write to this client failed in
    // the middle of an IO tick or a listener round): the services hear of it once that walk is
    // over. The session object may be the caller; it is released then too.
    loop_.defer([this, id] {
        inspector_.clientGone(id);
        for (const auto& observer : goneObservers_) {
            observer(id);
        }
        sessions_.erase(id);
        scheduleMemoryReturn();
    });
}

void Daemon::scheduleMemoryReturn() {
    // A burst of clients leaves the allocator holding the heap they used; once they are gone it
    // goes back to the system, at most once per interval, since a trim walks the whole heap.
    if (memoryReturnScheduled_) {
        return;
    }
    memoryReturnScheduled_ = true;
    loop_.after(limits::memoryReturnInterval, [this] {
        memoryReturnScheduled_ = false;
        ::malloc_trim(0);
    });
}

void Daemon::reply(std::uint64_t client, std::int64_t id, std::int32_t status,
                   nlohmann::json result, std::string body) {
    auto found = sessions_.find(client);
    if (found == sessions_.end()) {
        return;
    }
    std::string bytes = wire::encode(wire::Message{
        {{"id", id}, {"status", status}, {"result", std::move(result)}}, std::move(body)});
    if (bytes.size() > wire::prefixBytes + limits::maxMessageBytes) {
        // The client would count a larger message as corrupt and give up the connection.
        bytes = wire::encode(
            wire::Message{{{"id", id},
                           {"status", wire::statusRejected},
                           {"result",
                            {{"error", "the reply would take " + std::to_string(bytes.size()) +
                                           " bytes, over the limit of a message (" +
                                           std::to_string(limits::maxMessageBytes) + ")"}}}},
                          {}});
    }
    found->second->sendEncoded(bytes);
    shedOutput();
    // The room of a large reply is released once it is sent (see Session); what it leaves in
    // the allocator goes back to the system soon after.
    if (bytes.size() > Session::retainedOutputBytes) {
        scheduleMemoryReturn();
    }
}

bool Daemon::sendEvent(std::uint64_t client, nlohmann::json header, std::string body,
                       bool droppable) {
    auto found = sessions_.find(client);
    if (found == sessions_.end()) {
        return false;
    }
    const bool sent =
        found->second->send(wire::Message{std::move(header), std::move(body)}, droppable);
    shedOutput();
    return sent;
}

void Daemon::shedInput() {
    while (pendingInput_.bytes > limits::maxUnfinishedInputBytesTotal) {
        Session* largest = nullptr;
        for (const auto& [id, session] : sessions_) {
            if (largest == nullptr || session->pendingInputBytes() > largest->pendingInputBytes()) {
                largest = session.get();
            }
        }
        if (largest == nullptr || largest->pendingInputBytes() == 0) {
            return;
        }
        largest->close("it held " + std::to_string(largest->pendingInputBytes()) +
                       " bytes of an unfinished message when the input of all clients passed " +
                       std::to_string(limits::maxUnfinishedInputBytesTotal) + " bytes");
    }
}

void Daemon::shedOutput() {
    while (pendingOutput_.bytes > limits::maxPendingOutputBytesTotal) {
        Session* largest = nullptr;
        for (const auto& [id, session] : sessions_) {
            if (largest == nullptr ||
                session->pendingOutputBytes() > largest->pendingOutputBytes()) {
                largest = session.get();
            }
        }
        if (largest == nullptr || largest->pendingOutputBytes() == 0) {
            return;
        }
        largest->close("it left " + std::to_string(largest->pendingOutputBytes()) +
                       " bytes of output unread when the output of all clients passed " +
                       std::to_string(limits::maxPendingOutputBytesTotal) + " bytes");
    }
}

}  // namespace sim
