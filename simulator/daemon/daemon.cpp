#include "daemon.h"

#include "socket_directory.h"
#include "wire/protocol.h"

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
#include <stdexcept>

namespace sim {

void Request::reply(std::int32_t status, nlohmann::json result, std::string replyBody) const {
    daemon->reply(client, id, status, std::move(result), std::move(replyBody));
}

Daemon::Daemon(std::string socketPath, World world)
    : socketPath_(std::move(socketPath)), world_(std::move(world)) {
    listenFd_ = listenOnPrivateSocket(socketPath_);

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

    loop_.watch(listenFd_, EPOLLIN, [this](std::uint32_t) { acceptClients(); });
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
    loop_.unwatch(listenFd_);
    loop_.unwatch(signalFd_);
    ::close(listenFd_);
    ::close(signalFd_);
    ::unlink(socketPath_.c_str());
}

void Daemon::run() {
    loop_.run();
}

void Daemon::acceptClients() {
    for (;;) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;  // EAGAIN, or a transient failure such as EMFILE
        }
        wire::PeerCredentials peer;
        if (!wire::peerCredentials(fd, peer) || peer.uid != ::geteuid()) {
            std::cerr << "tovrin-sim: refused a peer of uid " << peer.uid << "\n";
            ::close(fd);
            continue;
        }
        const std::uint64_t id = nextClient_++;
        auto session = std::make_shared<Session>(
            loop_, fd, id, peer, [this](Session& s, wire::Message& m) { onMessage(s, m); },
            [this](Session& s) { onClosed(s); });
        sessions_.emplace(id, session);
        session->start();
    }
}

void Daemon::onMessage(Session& session, wire::Message& message) {
    const auto& header = message.header;
    Request request;
    request.daemon = this;
    request.client = session.id();
    if (!header.contains("id") || !header["id"].is_number_integer() || !header.contains("op") ||
        !header["op"].is_string()) {
        session.close();  // not our protocol: that client only
        return;
    }
    request.id = header["id"].get<std::int64_t>();
    request.op = header["op"].get<std::string>();
    request.args = header.value("args", nlohmann::json::object());
    request.body = std::move(message.body);

    if (request.op == wire::helloOp) {
        session.role = request.args.value("role", "unknown");
        session.name = request.args.value("name", "");
        inspector_.clientConnected(session.id(), session.pid(), session.role, session.name);
        request.reply(wire::statusOk, {{"daemon", "tovrin-sim"},
                                       {"protocol", wire::protocolVersion},
                                       {"client", session.id()}});
        for (const auto& observer : readyObservers_) {
            observer(session.id(), session.pid(), session.role);
        }
        return;
    }
    inspector_.call(session.id(), request.op,
                    loggedWithArguments_.count(request.op) != 0 ? request.args : nlohmann::json());
    dispatchAction(request);
}

void Daemon::dispatchAction(const Request& request) {
    auto handler = handlers_.find(request.op);
    if (handler == handlers_.end()) {
        request.fail(wire::statusUnknownOperation, "unknown operation " + request.op);
        return;
    }
    try {
        handler->second(request);
    } catch (const nlohmann::json::exception& error) {
        // Arguments of the wrong shape: answer the client, keep serving everyone.
        request.fail(wire::statusBadArguments, error.what());
    }
}

void Daemon::onClosed(Session& session) {
    const std::uint64_t id = session.id();
    inspector_.clientGone(id);
    for (const auto& observer : goneObservers_) {
        observer(id);
    }
    // The session object may be the caller; release it once the loop is past this event.
    loop_.after(std::chrono::nanoseconds(0), [this, id] { sessions_.erase(id); });
}

void Daemon::reply(std::uint64_t client, std::int64_t id, std::int32_t status,
                   nlohmann::json result, std::string body) {
    auto found = sessions_.find(client);
    if (found == sessions_.end()) {
        return;
    }
    wire::Message message{{{"id", id}, {"status", status}, {"result", std::move(result)}},
                          std::move(body)};
    found->second->send(message);
}

bool Daemon::sendEvent(std::uint64_t client, nlohmann::json header, std::string body,
                       bool droppable) {
    auto found = sessions_.find(client);
    if (found == sessions_.end()) {
        return false;
    }
    return found->second->send(wire::Message{std::move(header), std::move(body)}, droppable);
}

}  // namespace sim
