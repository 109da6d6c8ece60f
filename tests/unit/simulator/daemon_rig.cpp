/*
 * Runs the daemon and its clients on one thread, so the daemon reads, answers and writes while a
 * caller turns its loop. A request goes out through send(), and callForBody() then turns the loop
 * and drains the socket by turns until the reply with that id appears; messages that came before
 * it wait in early_ for the next receive(). DaemonRig opens a control client of its own at
 * construction, and control() and record() speak through it. startIo() uses the same calls to
 * build a running capture chain.
 */
#include "daemon_rig.h"

#include "daemon/services.h"
#include "platform/core_audio_types.h"
#include "wire/core_audio_protocol.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace sim_test {

RigClient::~RigClient() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// Ids start at 1 and grow by one for each client, which is how callForBody() tells its own reply
// from others. The id is returned even when the write failed, since ADD_FAILURE does not leave the
// function.
std::int64_t RigClient::send(const std::string& op, nlohmann::json args) {
    const std::int64_t id = nextId_++;
    const std::string bytes =
        wire::encode(wire::Message{{{"id", id}, {"op", op}, {"args", std::move(args)}}, {}});
    // The daemon runs on this thread: while the socket is full, turn its loop so that it reads.
    std::size_t done = 0;
    while (done < bytes.size()) {
        // This end of the pair is left blocking, so MSG_DONTWAIT is needed: a blocking write to a
        // full socket would hang the very thread that has to read it. MSG_NOSIGNAL turns a closed
        // peer into an error instead of a signal that ends the test program.
        const ssize_t n =
            ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            rig_.serve(std::chrono::milliseconds(1));
        } else {
            ADD_FAILURE() << op << ": " << std::strerror(errno);
            break;
        }
    }
    return id;
}

bool RigClient::receive(std::vector<wire::Message>& out) {
    // Messages kept back by an earlier call arrived before whatever is still in the socket, so
    // they go out first.
    for (auto& message : early_) {
        out.push_back(std::move(message));
    }
    early_.clear();
    bool open = true;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            decoder_.feed(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Would-block means nothing more for now; zero bytes (end of stream) or another error
        // means the connection is gone.
        open = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        break;
    }
    // Decoding comes after the drain, even on a closed connection, so messages sent just before
    // the close are still delivered.
    wire::Message message;
    while (decoder_.next(message) == wire::Decoder::Result::message) {
        out.push_back(std::move(message));
    }
    return open;
}

nlohmann::json RigClient::call(const std::string& op, nlohmann::json args) {
    const Reply reply = callForBody(op, std::move(args));
    return {{"status", reply.status}, {"result", reply.result}};
}

RigClient::Reply RigClient::callForBody(const std::string& op, nlohmann::json args) {
    const std::int64_t id = send(op, std::move(args));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::vector<wire::Message> arrived;
    while (std::chrono::steady_clock::now() < deadline) {
        rig_.serve(std::chrono::milliseconds(1));
        arrived.clear();
        const bool open = receive(arrived);
        for (auto& message : arrived) {
            // The default of -1 matches no request, because ids start at 1.
            if (message.header.value("id", std::int64_t{-1}) == id &&
                !message.header.contains("event")) {
                // A reply without a status reads as -1 and so cannot pass for success, which is 0.
                return {message.header.value("status", -1),
                        message.header.value("result", nlohmann::json()), message.body};
            }
            early_.push_back(std::move(message));
        }
        // Checked after the messages, so that a reply which arrived together with the close still
        // counts.
        if (!open) {
            ADD_FAILURE() << op << ": the daemon closed the connection";
            return {};
        }
    }
    ADD_FAILURE() << op << ": no reply";
    return {};
}

DaemonRig::DaemonRig() {
    // mkdtemp writes the final name into this array, so it must be writable and not a string
    // literal.
    char pattern[] = "/tmp/tovrin-rig-XXXXXX";
    const char* directory = ::mkdtemp(pattern);
    EXPECT_NE(directory, nullptr);
    directory_ = directory;
    daemon_ = std::make_unique<sim::Daemon>(directory_ + "/sim.sock", sim::World());
    // The services must be registered before the control client below says hello.
    sim::registerAllServices(*daemon_);
    control_ = connect("control", "rig");
}

DaemonRig::~DaemonRig() {
    control_.reset();
    daemon_.reset();
    std::filesystem::remove_all(directory_);
}

std::unique_ptr<RigClient> DaemonRig::connectSilently() {
    int pair[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    // The daemon shares the test's thread, so a blocking read or write on its end would stop both
    // sides.
    EXPECT_EQ(::fcntl(pair[0], F_SETFL, O_NONBLOCK), 0);
    const std::uint64_t id =
        daemon_->adoptClient(pair[0], wire::PeerCredentials{::getpid(), ::geteuid()});
    return std::make_unique<RigClient>(*this, pair[1], id);
}

std::unique_ptr<RigClient> DaemonRig::connect(const std::string& role, const std::string& name) {
    auto client = connectSilently();
    const auto hello = client->call("hello", {{"role", role}, {"name", name}});
    EXPECT_EQ(hello["status"], 0) << hello.dump();
    return client;
}

// The loop turns at least once, even for a duration of zero.
void DaemonRig::serve(std::chrono::milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    do {
        daemon_->loop().runOnce(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < end);
}

nlohmann::json DaemonRig::control(const std::string& op, nlohmann::json args) {
    const auto reply = control_->call(op, std::move(args));
    EXPECT_EQ(reply["status"], 0) << op << ": " << reply.dump();
    return reply["result"];
}

// Returns null when the report has no entry for the client.
nlohmann::json DaemonRig::record(std::uint64_t client) {
    const auto report = control("inspect");
    for (const auto& entry : report["clients"]) {
        if (entry["client"] == client) {
            return entry;
        }
    }
    return nullptr;
}

// The device finds the tap by uuid, derived from `uid`. With firstTarget 100 and two procs, the
// cycles carry targets 100 and 101. An id missing from a reply becomes 0, which the checks at the
// end catch for the tap and the device.
IoChain startIo(RigClient& client, const std::string& uid, int procs, std::uint64_t firstTarget) {
    using namespace coreaudio;
    IoChain chain;
    wire::core_audio::TapDescription description;
    description.uuid = uid + "-tap";
    auto reply = client.call(
        wire::core_audio::op::createTap,
        {{wire::core_audio::member::description, wire::core_audio::toJson(description)}});
    chain.tap = reply["result"].value(wire::core_audio::member::id, 0u);
    reply = client.call(
        wire::core_audio::op::createAggregate,
        {{wire::core_audio::member::description,
          {{kAudioAggregateDeviceUIDKey, uid},
           {kAudioAggregateDeviceTapListKey, {{{kAudioSubTapUIDKey, description.uuid}}}}}}});
    chain.device = reply["result"].value(wire::core_audio::member::id, 0u);
    for (int i = 0; i < procs; ++i) {
        reply = client.call(wire::core_audio::op::createIoProc,
                            {{wire::core_audio::member::device, chain.device},
                             {wire::core_audio::member::target, firstTarget + i}});
        const auto proc = reply["result"].value(wire::core_audio::member::id, 0u);
        chain.procs.push_back(proc);
        reply = client.call(wire::core_audio::op::start,
                            {{wire::core_audio::member::device, chain.device},
                             {wire::core_audio::member::id, proc}});
        EXPECT_EQ(reply["status"], 0) << reply.dump();
    }
    EXPECT_NE(chain.tap, 0u);
    EXPECT_NE(chain.device, 0u);
    return chain;
}

}  // namespace sim_test
