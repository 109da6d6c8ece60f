// libFuzzer target: requests of every service through the daemon's own handlers, from a client
// connected over a socket pair to a daemon in this process, which the target drives turn by
// turn. The fuzzer's bytes choose a sequence of requests (hello, world loads and merges with
// sounds, displays, permissions, faults and IO settings, every "ca.*" and "sc.*" operation
// with arguments built from the ids the daemon handed out or from anything at all, actions,
// inspections), JSON
// nested around the depth limit, raw bytes, and how the client behaves (it reads, stops
// reading, half-closes, waits for IO). Each input is one client from connect to close.
//
// It must never crash nor trip a sanitizer; every byte the daemon sends must decode as
// messages, each a reply with an id and a status or an event; and once the client has gone,
// nothing it created may remain alive in the inspection and the daemon must hold no session
// for it.
#include "daemon/daemon.h"
#include "daemon/limits.h"
#include "daemon/services.h"
#include "platform/core_audio_types.h"
#include "wire/core_audio_protocol.h"
#include "wire/message.h"
#include "wire/screen_capture_protocol.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using namespace coreaudio;

// Aborts instead of returning an error, because libFuzzer treats the abort as a crash and keeps
// the input that led to it.
[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "request_dispatch_fuzz: %s\n", what.c_str());
    std::abort();
}

// The daemon and the files its worlds may name, made once per process.
struct Harness {
    std::string directory;
    std::vector<std::string> soundPaths;
    std::unique_ptr<sim::Daemon> daemon;

    Harness() {
        char pattern[] = "/tmp/tovrin-fuzz-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            fail("mkdtemp");
        }
        directory = pattern;
        const std::string wav = directory + "/tone.wav";
        // 16-bit mono, 8 kHz, four frames; and the same file cut short.
        const std::string bytes(
            "RIFF\x2c\x00\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00"
            "\x40\x1f\x00\x00\x80\x3e\x00\x00\x02\x00\x10\x00"
            "data\x08\x00\x00\x00\x00\x10\x00\x20\x00\x10\x00\x00",
            52);
        std::ofstream(wav, std::ios::binary) << bytes;
        // 48 of the 52 bytes leave out the last four, two of the four frames, while the header is
        // unchanged.
        std::ofstream(directory + "/short.wav", std::ios::binary) << bytes.substr(0, 48);
        ::mkfifo((directory + "/sound.fifo").c_str(), 0600);
        // Besides the good file, a world may name a cut one, a FIFO nobody writes to, a directory,
        // a device that never ends and a missing file; a loader that opened or read these without
        // checking could hang.
        soundPaths = {wav,         directory + "/short.wav",  directory + "/sound.fifo", directory,
                      "/dev/zero", directory + "/missing.wav"};
        daemon = std::make_unique<sim::Daemon>(directory + "/fuzz.sock", sim::World());
        sim::registerAllServices(*daemon);
    }

    // Runs the loop until nothing is ready, at most `rounds` times.
    void settle(int rounds = 8) {
        // One turn may not finish the work: a session reads at most maxReadsPerWakeUp chunks in a
        // turn, and what a handler set going may only be ready in the next.
        for (int i = 0; i < rounds; ++i) {
            daemon->loop().runOnce(std::chrono::milliseconds(0));
        }
    }
};

Harness& harness() {
    static auto* instance = new Harness();  // never destroyed: its daemon serves every input
    return *instance;
}

// Builds requests from the fuzzer's bytes.
class Generator {
  public:
    Generator(FuzzedDataProvider& in, const Harness& harness) : in_(in), harness_(harness) {}

    // Ids the daemon handed out (objects, listeners) and uids of taps, for later requests.
    void learn(const json& result) {
        // Ids are never taken out again, so later requests can also name objects that are already
        // destroyed.
        if (result.is_object() && result.contains(wire::core_audio::member::id) &&
            result[wire::core_audio::member::id].is_number_unsigned()) {
            ids_.push_back(result[wire::core_audio::member::id].get<std::uint32_t>());
        }
    }

    std::string op() {
        static const char* const ops[] = {"hello",
                                          "ping",
                                          "world.show",
                                          "world.load",
                                          "world.merge",
                                          "inspect",
                                          "do",
                                          "darwin.osVersion",
                                          "darwin.timebase",
                                          "app.runningApplication",
                                          wire::core_audio::op::getSize,
                                          wire::core_audio::op::get,
                                          wire::core_audio::op::set,
                                          wire::core_audio::op::addListener,
                                          wire::core_audio::op::removeListener,
                                          wire::core_audio::op::createTap,
                                          wire::core_audio::op::destroyTap,
                                          wire::core_audio::op::createAggregate,
                                          wire::core_audio::op::destroyAggregate,
                                          wire::core_audio::op::createIoProc,
                                          wire::core_audio::op::destroyIoProc,
                                          wire::core_audio::op::start,
                                          wire::core_audio::op::stop,
                                          wire::core_audio::op::reportDrops,
                                          wire::screen_capture::op::shareableContent,
                                          wire::screen_capture::op::createStream,
                                          wire::screen_capture::op::addOutput,
                                          wire::screen_capture::op::start,
                                          wire::screen_capture::op::stop,
                                          wire::screen_capture::op::destroyStream,
                                          wire::screen_capture::op::reportDrops,
                                          "no.such.op"};
        return ops[in_.ConsumeIntegralInRange<std::size_t>(0, std::size(ops) - 1)];
    }

    // Arguments fit the operation, so that requests get past the first checks and into the
    // handlers. Operations without a branch of their own, such as ping or inspect, end up with the
    // Core Audio arguments at the bottom.
    json args(const std::string& op) {
        // Now and then anything at all, to reach the handlers' checks of shape and type.
        if (in_.ConsumeIntegralInRange(0, 9) == 0) {
            return anything(4);
        }
        if (op == "hello") {
            return {{"role", pick({"tool", "control", "other"})}, {"name", text()}};
        }
        if (op == "world.load") {
            return {{"world", world()}};
        }
        if (op == "world.merge") {
            return {{"patch", world()}};
        }
        // Every action gets the same set of keys, so it finds its own among others meant for
        // different actions. The ranges run below zero: cycles and buffers start at -2, and so
        // does the pid.
        if (op == "do") {
            return {
                {"action", pick({"add-process", "set-process", "remove-process", "add-application",
                                 "remove-application", "set-default-output", "set-sample-rate",
                                 "kill-aggregate", "stall-io", "resume-io", "clear-host-time-valid",
                                 "stop-stream", "drop-io", "drop-stream-buffers", "nope"})},
                {"args",
                 {{"pid", pid()},
                  {"code", in_.ConsumeIntegralInRange<std::int64_t>(-4000, 0)},
                  {"stream", objectId()},
                  {"bundleId", text()},
                  {"runningOutput", in_.ConsumeBool()},
                  {"sampleRate", rate()},
                  {"uid", text()},
                  {"device", objectId()},
                  {"cycles", in_.ConsumeIntegralInRange<std::int64_t>(-2, 100)},
                  {"buffers", in_.ConsumeIntegralInRange<std::int64_t>(-2, 100)}}}};
        }
        if (op == "app.runningApplication") {
            return {{"pid", pid()}};
        }
        if (op == wire::screen_capture::op::createStream) {
            wire::screen_capture::StreamSettings settings;
            // Displays 0 to 2 overlap the ids -1 to 3 that world() gives, so a stream may or may
            // not find its display.
            settings.display = in_.ConsumeIntegralInRange<std::uint32_t>(0, 2);
            // ::getpid() is the pid that the client's credentials carry too, so a stream can
            // exclude its own client besides a simulated process.
            settings.excludedPids = {static_cast<pid_t>(pid()), ::getpid()};
            settings.capturesAudio = in_.ConsumeBool();
            settings.excludesCurrentProcessAudio = in_.ConsumeBool();
            settings.sampleRate = in_.ConsumeIntegralInRange<std::int64_t>(-1, 200000);
            settings.channelCount = in_.ConsumeIntegralInRange<std::int64_t>(-1, 9);
            settings.target = in_.ConsumeIntegral<std::uint32_t>();
            return wire::screen_capture::toJson(settings);
        }
        // Tests for the prefix only, since rfind() may start at position 0 alone. createStream has
        // its branch above because it needs a full settings object, and would be caught here
        // otherwise.
        if (op.rfind("sc.", 0) == 0) {
            return {{wire::screen_capture::member::stream, objectId()},
                    {wire::screen_capture::member::type, in_.ConsumeIntegralInRange(-1, 2)},
                    {wire::screen_capture::member::dropped, in_.ConsumeIntegral<std::uint64_t>()}};
        }
        // The address is the base, and the other members are added to it. objectId() is called
        // anew for each, so id, device and address can name different objects. Braces evaluate
        // from left to right, which keeps the address the same for the same input.
        json out = wire::core_audio::toJson(wire::core_audio::PropertyAddress{
            objectId(), selector(), scope(), in_.ConsumeIntegral<std::uint32_t>()});
        out[wire::core_audio::member::id] = objectId();
        out[wire::core_audio::member::device] = objectId();
        out[wire::core_audio::member::target] = in_.ConsumeIntegral<std::uint32_t>();
        out[wire::core_audio::member::dropped] = in_.ConsumeIntegral<std::uint64_t>();
        out[wire::core_audio::member::size] = in_.ConsumeIntegralInRange<std::int64_t>(-8, 4096);
        // set gets a description as well, since kAudioTapPropertyDescription is among the
        // selectors it may write.
        if (op == wire::core_audio::op::createTap || op == wire::core_audio::op::set) {
            wire::core_audio::TapDescription description;
            // With so few names duplicates are frequent, and the aggregate's tap list below, which
            // draws on the same two, can refer to a tap made earlier.
            description.uuid = pick({"tap-a", "tap-b", ""});
            description.mono = in_.ConsumeBool();
            description.exclusive = in_.ConsumeBool();
            description.processes = {objectId(), objectId()};
            out[wire::core_audio::member::description] = wire::core_audio::toJson(description);
        }
        if (op == wire::core_audio::op::createAggregate) {
            out[wire::core_audio::member::description] = {
                {kAudioAggregateDeviceUIDKey, pick({"dev-a", "dev-b", ""})},
                {kAudioAggregateDeviceTapListKey,
                 json::array({{{kAudioSubTapUIDKey, pick({"tap-a", "tap-b", "none"})}}})}};
        }
        return out;
    }

    // JSON nested `depth` levels, around the limit.
    json nested(std::size_t depth) {
        // Wraps from the inside out, without recursion: 7 with depth 3 can become [7], then
        // {"a":[7]}, then [{"a":[7]}]. Moving the value at each step avoids copying the whole nest
        // every time.
        json value = in_.ConsumeIntegral<int>();
        for (std::size_t i = 0; i < depth; ++i) {
            value =
                in_.ConsumeBool() ? json::array({std::move(value)}) : json{{"a", std::move(value)}};
        }
        return value;
    }

    std::size_t depthNearTheLimit() {
        // Gives from four levels below the limit to four above it. The header object around the
        // arguments adds a level of its own, so the message as a whole is deeper than the number
        // drawn here.
        return wire::limits::maxJsonDepth - 4 + in_.ConsumeIntegralInRange<std::size_t>(0, 8);
    }

  private:
    std::string pick(std::initializer_list<const char*> choices) {
        // `choices` must not be empty: the upper bound of the range would wrap around to the
        // largest size.
        const auto index = in_.ConsumeIntegralInRange<std::size_t>(0, choices.size() - 1);
        return *(choices.begin() + index);
    }
    // Up to 24 bytes of any value, so neither valid UTF-8 nor printable text can be counted on; it
    // is empty once the input is used up.
    std::string text() { return in_.ConsumeRandomLengthString(24); }
    std::int64_t pid() { return in_.ConsumeIntegralInRange<std::int64_t>(-2, 40); }
    double rate() { return in_.ConsumeFloatingPointInRange(4000.0, 400000.0); }
    std::uint32_t objectId() {
        // Three times out of four an id the daemon gave out is reused, so that a sequence such as
        // create, start, destroy can hit one object. Otherwise, or while none is known, a small
        // number from 0 to 80 is tried.
        if (!ids_.empty() && in_.ConsumeIntegralInRange(0, 3) != 0) {
            return ids_[in_.ConsumeIntegralInRange<std::size_t>(0, ids_.size() - 1)];
        }
        return in_.ConsumeIntegralInRange<std::uint32_t>(0, 80);
    }
    std::uint32_t selector() {
        static const std::uint32_t known[] = {kAudioHardwarePropertyProcessObjectList,
                                              kAudioHardwarePropertyDefaultOutputDevice,
                                              kAudioProcessPropertyPID,
                                              kAudioProcessPropertyBundleID,
                                              kAudioProcessPropertyIsRunningInput,
                                              kAudioProcessPropertyIsRunningOutput,
                                              kAudioTapPropertyFormat,
                                              kAudioTapPropertyDescription,
                                              kAudioTapPropertyUID,
                                              kAudioDevicePropertyDeviceUID,
                                              kAudioDevicePropertyDeviceIsAlive,
                                              kAudioDevicePropertyNominalSampleRate,
                                              kAudioObjectPropertyName,
                                              kAudioObjectPropertySelectorWildcard};
        // One selector in eight is any 32-bit value; the others come from the list, because a
        // random number would hardly ever hit a known one.
        if (in_.ConsumeIntegralInRange(0, 7) == 0) {
            return in_.ConsumeIntegral<std::uint32_t>();
        }
        return known[in_.ConsumeIntegralInRange<std::size_t>(0, std::size(known) - 1)];
    }
    std::uint32_t scope() {
        return in_.ConsumeBool() ? kAudioObjectPropertyScopeGlobal
                                 : in_.ConsumeIntegral<std::uint32_t>();
    }

    json sound() {
        // Levels reach from -0.5 to 1.5 and the tone from -10 to 30000, so values below zero and
        // above one turn up. The last case gives a value of any shape where a sound is expected.
        switch (in_.ConsumeIntegralInRange(0, 4)) {
            case 0:
                return {{"tone", in_.ConsumeFloatingPointInRange(-10.0, 30000.0)},
                        {"level", in_.ConsumeFloatingPointInRange(-0.5, 1.5)}};
            case 1:
                return {{"noise", in_.ConsumeFloatingPointInRange(-0.5, 1.5)}};
            case 2:
                return {{"silence", in_.ConsumeBool()}};
            case 3: {
                const auto& paths = harness_.soundPaths;
                return {
                    {"wav", paths[in_.ConsumeIntegralInRange<std::size_t>(0, paths.size() - 1)]}};
            }
            default:
                return anything(2);
        }
    }

    json world() {
        // Starts empty and makes up to six draws, so a patch without keys is possible. A later
        // draw replaces what an earlier one put under the same key: cases 2 and 9 both write
        // `permissions`, 4 and 10 both `faults`, so only the last of the two survives.
        json patch = json::object();
        const int keys = in_.ConsumeIntegralInRange(0, 6);
        for (int i = 0; i < keys; ++i) {
            switch (in_.ConsumeIntegralInRange(0, 11)) {
                case 0:
                    patch["osVersion"] = pick({"14.4.0", "13.0", "15.1.0", "x"});
                    break;
                case 1: {
                    json processes = json::array();
                    const int count = in_.ConsumeIntegralInRange(0, 4);
                    // With pids from -2 to 40 a list may hold negative ones and sometimes the same
                    // pid twice. A count of zero gives an empty list, which is not the same as
                    // leaving the key out.
                    for (int p = 0; p < count; ++p) {
                        processes.push_back({{"pid", pid()},
                                             {"runningOutput", in_.ConsumeBool()},
                                             {"runningInput", in_.ConsumeBool()},
                                             {"sound", sound()}});
                    }
                    patch["processes"] = processes;
                    break;
                }
                case 2:
                    // An answer after 0 to 3 ms is short enough for the 2 ms turns of the main
                    // loop to reach it, perhaps after more than one.
                    patch["permissions"] = {
                        {"systemAudio", in_.ConsumeBool()
                                            ? json(pick({"granted", "denied"}))
                                            : json{{"ask", pick({"allow", "deny", "never"})},
                                                   {"afterMs", in_.ConsumeIntegralInRange(0, 3)}}}};
                    break;
                case 3:
                    patch["io"] = {{"framesPerCycle", in_.ConsumeIntegralInRange(8, 9000)},
                                   {"hostTimeValid", in_.ConsumeBool()}};
                    break;
                case 4:
                    patch["faults"] = {{pick({"createProcessTap", "deviceStart", "read:tfmt",
                                              "addListener:prs#", "createIOProc", "bogus"}),
                                        in_.ConsumeIntegral<std::int32_t>()}};
                    break;
                case 5:
                    patch["defaultOutput"] = {{"sampleRate", rate()}, {"uid", text()}};
                    break;
                case 6:
                    patch["applications"] = json::array({{{"pid", pid()}, {"name", text()}}});
                    break;
                case 7:
                    patch["hostTimebase"] = {{"numer", in_.ConsumeIntegral<std::uint32_t>()},
                                             {"denom", in_.ConsumeIntegral<std::uint32_t>()}};
                    break;
                case 8: {
                    json displays = json::array();
                    const int count = in_.ConsumeIntegralInRange(0, 3);
                    for (int d = 0; d < count; ++d) {
                        displays.push_back({{"id", in_.ConsumeIntegralInRange<std::int64_t>(-1, 3)},
                                            {"width", in_.ConsumeIntegralInRange(0, 4000)},
                                            {"height", in_.ConsumeIntegralInRange(0, 4000)}});
                    }
                    patch["displays"] = displays;
                    break;
                }
                case 9:
                    patch["permissions"] = {
                        {"screenRecording",
                         in_.ConsumeBool() ? json(pick({"granted", "denied"}))
                                           : json{{"ask", pick({"allow", "deny", "never"})},
                                                  {"afterMs", in_.ConsumeIntegralInRange(0, 3)}}}};
                    break;
                case 10:
                    patch["faults"] = {
                        {pick({"getShareableContent", "addStreamOutput", "startStream"}),
                         in_.ConsumeIntegralInRange(-3900, 0)},
                        {"withholdStopConfirmation", in_.ConsumeBool()},
                        {"streamSampleFormat",
                         pick({"expected", "int16", "float48k", "planar", "nullData", "shortData",
                               "zeroSamples", "bogus"})}};
                    break;
                default:
                    // The key is arbitrary as well, so it may be empty or, by chance, the name of
                    // a real key with a value of the wrong type.
                    patch[text()] = anything(3);
                    break;
            }
        }
        return patch;
    }

    json anything(int depth) {
        // At depth 0 only the five scalar cases are left, which ends the recursion. Lists and
        // objects hold at most three children each, so anything(4) has at most 81 values at its
        // lowest level, nests of the last case aside.
        switch (in_.ConsumeIntegralInRange(0, depth > 0 ? 7 : 4)) {
            case 0:
                return nullptr;
            case 1:
                return in_.ConsumeBool();
            case 2:
                return in_.ConsumeIntegral<std::int64_t>();
            case 3:
                return in_.ConsumeFloatingPoint<double>();
            case 4:
                return text();
            case 5: {
                json list = json::array();
                const int count = in_.ConsumeIntegralInRange(0, 3);
                for (int i = 0; i < count; ++i) {
                    list.push_back(anything(depth - 1));
                }
                return list;
            }
            case 6: {
                json object = json::object();
                const int count = in_.ConsumeIntegralInRange(0, 3);
                for (int i = 0; i < count; ++i) {
                    object[text()] = anything(depth - 1);
                }
                return object;
            }
            default:
                // This nest ignores `depth`: even anything(1) can yield one as deep as
                // maxJsonDepth or deeper.
                return nested(depthNearTheLimit());
        }
    }

    // Shared with the main loop and Peer::send(), so all draws come from one input in one order; a
    // draw added or removed changes what saved inputs mean from there on.
    FuzzedDataProvider& in_;
    const Harness& harness_;
    std::vector<std::uint32_t> ids_;
};

// The test's end of the connection: reads what the daemon sends and checks its shape.
class Peer {
  public:
    // Borrows the descriptor, which the caller closes. It is left in blocking mode, so the calls
    // below pass MSG_DONTWAIT: a wait here would stop the daemon too, which runs on the same
    // thread.
    explicit Peer(int fd) : fd_(fd) {}

    // Reads what has arrived; the replies' results go to `onReply`.
    template <typename OnReply>
    void drain(OnReply onReply) {
        // Unread replies then pile up, first in the socket and next in the session's own queue,
        // which is how its output limits come into play.
        if (!reading_) {
            return;
        }
        char buffer[wire::readChunkBytes];
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            // End of file, an empty socket and an error all end the reading alike; what came
            // before is still decoded and checked, even when the daemon has closed.
            if (n <= 0) {
                break;
            }
            decoder_.feed(buffer, static_cast<std::size_t>(n));
        }
        wire::Message message;
        for (;;) {
            const auto result = decoder_.next(message);
            if (result == wire::Decoder::Result::needMore) {
                return;
            }
            if (result == wire::Decoder::Result::malformed) {
                fail("the daemon sent " + decoder_.error());
            }
            const auto& header = message.header;
            // Events answer no request and need no id or status, so they leave before the reply
            // check.
            if (header.contains("event")) {
                continue;
            }
            if (!header.contains("id") || !header.contains("status") ||
                !header["status"].is_number_integer()) {
                fail("a reply without an id or a status: " + header.dump());
            }
            onReply(header.value("result", json()));
        }
    }

    void send(const std::string& bytes, FuzzedDataProvider& in, Harness& harness) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            // Random pieces let the daemon see messages cut at any byte: 5000 bytes with two draws
            // of 4096 go out as 4096 and 904. Once the input is used up each draw gives 1, and the
            // rest goes byte by byte.
            const std::size_t chunk = std::min<std::size_t>(
                bytes.size() - done, in.ConsumeIntegralInRange<std::size_t>(1, 4096));
            const ssize_t n = ::send(fd_, bytes.data() + done, chunk, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK) {
                    return;  // the daemon closed the connection
                }
                harness.settle(1);  // its side is full: let it read
                continue;
            }
            done += static_cast<std::size_t>(n);
            harness.settle(1);
        }
    }

    void stopReading() { reading_ = false; }

  private:
    int fd_;
    bool reading_ = true;
    wire::Decoder decoder_;
};

}  // namespace

// Both ends of the connection live on this thread, so the daemon moves only when its loop is
// turned from here, through settle(), Peer::send() or the longer turn of case 4.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    Harness& h = harness();
    std::string error;
    h.daemon->world().load(json::object(), error);  // every input starts from the same world
    h.settle();
    // The daemon outlives each input, so the count at the end is compared with this one and not
    // with zero.
    const std::size_t clientsBefore = h.daemon->clientCount();

    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        fail("socketpair");
    }
    ::fcntl(pair[0], F_SETFL, O_NONBLOCK);
    // pair[0] passes to the daemon here, and only pair[1] is closed below. The returned id finds
    // this client's record in the report at the end.
    const std::uint64_t client =
        h.daemon->adoptClient(pair[0], wire::PeerCredentials{::getpid(), ::geteuid()});
    Peer peer(pair[1]);
    Generator generate(in, h);

    std::int64_t nextId = 1;
    const int requests = in.ConsumeIntegralInRange(1, 32);
    // Ends early once the bytes are gone, since each further draw would only give its lowest
    // value. Empty input sends nothing but still checks connect and close.
    for (int i = 0; i < requests && in.remaining_bytes() > 0; ++i) {
        std::string bytes;
        switch (in.ConsumeIntegralInRange(0, 19)) {
            case 0:  // raw bytes, which may or may not be a message
                bytes = in.ConsumeRandomLengthString(256);
                break;
            case 1: {  // a header nested around the limit
                const std::string op = generate.op();
                bytes = wire::encode(
                    wire::Message{{{"id", nextId++},
                                   {"op", op},
                                   {"args", generate.nested(generate.depthNearTheLimit())}},
                                  {}});
                break;
            }
            case 2:
                peer.stopReading();
                continue;
            // After this the daemon's writes fail with EPIPE on Linux, so Session::flush() closes
            // the session from the writing side. Requests can still be sent until then.
            case 3:
                ::shutdown(pair[1], SHUT_RD);
                continue;
            case 4:  // let paced IO and permission prompts run
                h.daemon->loop().runOnce(std::chrono::milliseconds(2));
                continue;
            default: {
                const std::string op = generate.op();
                json header = {{"id", nextId++}, {"op", op}, {"args", generate.args(op)}};
                // One request in sixteen has an id that is a string or a fraction instead of an
                // integer. drain() still asks that the reply, if one comes, has an `id`.
                if (in.ConsumeIntegralInRange(0, 15) == 0) {
                    header["id"] = in.ConsumeBool() ? json("1") : json(1.5);
                }
                bytes = wire::encode(
                    wire::Message{std::move(header), in.ConsumeRandomLengthString(64)});
                break;
            }
        }
        // The order matters: the daemon must have run before its replies can be read, and ids must
        // be learned before the next request is built, so that it can name what this one created.
        peer.send(bytes, in, h);
        h.settle();
        peer.drain([&](const json& result) { generate.learn(result); });
    }

    ::close(pair[1]);
    // The daemon learns of the closed end only when its loop runs; without these turns both checks
    // below could see the client still there.
    h.settle();
    if (h.daemon->clientCount() != clientsBefore) {
        fail("the daemon still holds a session of a client that has gone");
    }
    const json report = h.daemon->inspector().report();
    for (const auto& record : report["clients"]) {
        // The daemon serves many inputs, so records of other clients are passed over. If the
        // report has no record for this one, the check holds as well.
        if (record["client"] == client && !record["live"].empty()) {
            fail("a gone client's objects are still alive: " + record["live"].dump());
        }
    }
    return 0;
}
