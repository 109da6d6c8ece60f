// sim_soak: many clients against one tovrin-sim daemon for minutes, some of them SIGKILLed at
// random and replaced, to show that the daemon neither grows nor slows under churn.
//
//   sim_soak --socket PATH [--clients 100] [--seconds 300] [--kill-every-ms 1000]
//            [--think-ms 10] [--seed N]
//
// Each client is a process of its own (so that it can be killed as a tool is): it connects,
// says hello as a tool, and then, until it is killed or the time is up, does one of
//   - a property read (the process list's size and value, the OS version): 60 %
//   - listener churn (add a listener on the process list, remove it): 20 %
//   - an IO session (tap, aggregate device, IO proc, start, 8 cycles, then all torn down): 20 %
// with a random pause of up to --think-ms between them. It times each request from send to
// reply and reports a latency histogram to the driver every half second through a pipe. The
// driver kills a random client about every --kill-every-ms and starts another, then prints
// requests per second, latency percentiles, IO cycles received, kills and errors.
#include "platform/core_audio_types.h"
#include "wire/core_audio_protocol.h"
#include "wire/message.h"
#include "wire/unix_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// A request that waits longer than this counts as a failure of the daemon.
constexpr auto replyPatience = std::chrono::seconds(10);
using nlohmann::json;
using namespace coreaudio;

// The fields are set once in parse() and then only read. Forked clients see them through their own
// copy of the driver's memory, so nothing has to be passed on a command line.
struct Options {
    std::string socket;
    int clients = 100;
    double seconds = 300;
    // The mean gap between kills, not a fixed period. It must be above zero, as main() divides by
    // it to get the rate.
    int killEveryMs = 1000;
    // The upper bound of a uniform draw that starts at 0, so it must not be negative. With 0 a
    // client goes on without a pause.
    int thinkMs = 10;
    unsigned seed = 1;
};

// Latencies in microseconds, in buckets of 1/16 of a power of two (about 4 % wide).
class Histogram {
  public:
    static constexpr int subBuckets = 16;
    static constexpr int buckets = 40 * subBuckets;

    // The power of two picks a group of 16 buckets and the position within it picks the bucket.
    // For 100 us the exponent is 6 and the base 64, sub is 36 / 64 * 16 = 9, and the bucket is 6 *
    // 16 + 9 = 105. Anything under 1 us goes to bucket 0.
    static int bucketOf(double micros) {
        if (micros < 1) {
            return 0;
        }
        const int exponent = static_cast<int>(std::floor(std::log2(micros)));
        const double base = std::ldexp(1.0, exponent);
        const int sub = static_cast<int>((micros - base) / base * subBuckets);
        // The inner min keeps rounding from spilling into the next power of two. The outer one
        // puts every latency beyond the table into the last bucket, so the index stays in range.
        return std::min(buckets - 1, exponent * subBuckets + std::min(sub, subBuckets - 1));
    }
    // The upper edge of a bucket, the inverse of bucketOf: bucket 105 gives 64 + 64 * 10 / 16 =
    // 104 us. Percentiles built on it therefore lean high by at most one bucket's width.
    static double upperMicros(int bucket) {
        const int exponent = bucket / subBuckets;
        const double base = std::ldexp(1.0, exponent);
        return base + base * (bucket % subBuckets + 1) / subBuckets;
    }

    void add(double micros) { ++counts_[static_cast<std::size_t>(bucketOf(micros))]; }
    // Merges a count that a client already sorted into a bucket. The index must lie in [0,
    // buckets), which holds for those takeText() writes, as both ends share this class.
    void add(int bucket, std::uint64_t count) {
        counts_[static_cast<std::size_t>(bucket)] += count;
    }
    std::uint64_t total() const {
        std::uint64_t sum = 0;
        for (const auto count : counts_) {
            sum += count;
        }
        return sum;
    }
    // Walks up from the fastest bucket until the running count reaches the wanted rank. With 10
    // samples, 0.99 gives ceil(9.9) = 10, so the answer is the slowest sample's bucket.
    double percentileMicros(double fraction) const {
        const auto wanted =
            static_cast<std::uint64_t>(std::ceil(fraction * static_cast<double>(total())));
        std::uint64_t seen = 0;
        for (int i = 0; i < buckets; ++i) {
            seen += counts_[static_cast<std::size_t>(i)];
            // The test on seen skips the leading empty buckets when the wanted rank is 0. An empty
            // histogram never passes it and gives 0.
            if (seen >= wanted && seen > 0) {
                return upperMicros(i);
            }
        }
        return 0;
    }
    // "index:count" pairs of the non-empty buckets, then clears them.
    std::string takeText() {
        std::string out;
        for (int i = 0; i < buckets; ++i) {
            auto& count = counts_[static_cast<std::size_t>(i)];
            if (count != 0) {
                // The leading space separates the pairs from each other and from the counters that
                // flushReport() puts in front.
                out += " " + std::to_string(i) + ":" + std::to_string(count);
                count = 0;
            }
        }
        return out;
    }

  private:
    std::array<std::uint64_t, buckets> counts_{};
};

// One client process.
class Worker {
  public:
    // The index and the process id both enter the random seed, so that clients sharing one --seed
    // do not all draw the same operations and pauses.
    Worker(const Options& options, int index, int reportFd)
        : options_(options),
          index_(index),
          reportFd_(reportFd),
          random_(options.seed * 7919u + static_cast<unsigned>(index) * 104729u +
                  static_cast<unsigned>(::getpid())) {}

    // Runs in the forked child and leaves only through _exit, which skips the exit handlers and
    // stdio buffers inherited from the driver. Returning would carry the child on into the
    // driver's own code.
    [[noreturn]] void run(Clock::time_point end) {
        std::string error;
        fd_ = wire::connectToDaemon(options_.socket, error);
        if (fd_ < 0) {
            report("connect " + error);
            ::_exit(1);
        }
        // The greeting goes through call() like any request, so its latency and status are part of
        // the statistics.
        call("hello", {{"role", "tool"}, {"name", "soak-" + std::to_string(index_)}});
        std::uniform_int_distribution<int> choice(0, 99);
        std::uniform_int_distribution<int> think(0, options_.thinkMs);
        auto nextReport = Clock::now() + std::chrono::milliseconds(500);
        // The time is checked between operations only. One that has begun is finished first, so a
        // client can end somewhat after `end`.
        while (Clock::now() < end) {
            const int roll = choice(random_);
            // Rolls run from 0 to 99: 0-59 read properties, 60-79 churn a listener and 80-99 run
            // an IO session.
            if (roll < 60) {
                readProperties();
            } else if (roll < 80) {
                churnListener();
            } else {
                ioSession();
            }
            if (Clock::now() >= nextReport) {
                flushReport();
                nextReport = Clock::now() + std::chrono::milliseconds(500);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(think(random_)));
        }
        // Sends what has gathered since the last half-second report, which would otherwise be lost
        // on a normal exit.
        flushReport();
        ::_exit(0);
    }

  private:
    // Sends one request and blocks until its reply arrives. Only one request is outstanding at a
    // time, and the rising id ties the reply to it. A broken connection, malformed data or a
    // missing reply ends the process with status 1, after a line to the driver.
    json call(const std::string& op, json args = json::object()) {
        const std::int64_t id = nextId_++;
        const std::string bytes =
            wire::encode(wire::Message{{{"id", id}, {"op", op}, {"args", std::move(args)}}, {}});
        const auto started = Clock::now();
        if (!wire::sendAll(fd_, bytes.data(), bytes.size())) {
            report("send failed");
            ::_exit(1);
        }
        for (;;) {
            wire::Message message;
            // Messages already buffered are used up before the socket is read again, since one
            // recv may bring several of them.
            const auto result = decoder_.next(message);
            if (result == wire::Decoder::Result::malformed) {
                report("malformed " + decoder_.error());
                ::_exit(1);
            }
            if (result == wire::Decoder::Result::message) {
                // The daemon can send events at any moment, also between a request and its reply.
                // IO events are counted here so that none is missed while a call waits; the others
                // are dropped.
                if (message.header.contains("event")) {
                    if (message.header.value("event", "") == wire::core_audio::event::io) {
                        ++cycles_;
                    }
                    continue;
                }
                if (message.header.value("id", std::int64_t{-1}) != id) {
                    continue;
                }
                // The clock stops when the reply is decoded, so the latency includes working
                // through events that arrived ahead of it.
                histogram_.add(
                    std::chrono::duration<double, std::micro>(Clock::now() - started).count());
                ++requests_;
                // A reply without a status counts as an error, because the default of -1 is not
                // zero. The client carries on after an error reply; main() turns the total into
                // the exit code.
                if (message.header.value("status", -1) != 0) {
                    ++errors_;
                }
                return message.header.value("result", json());
            }
            // Reached only when the decoder holds no complete message. The 100 ms limit on
            // receive() below brings control back here regularly even if the daemon stays silent.
            if (Clock::now() - started > replyPatience) {
                report("no reply to " + op + " within 10 s");
                ::_exit(1);
            }
            if (!receive(100)) {
                report("the daemon closed the connection");
                ::_exit(1);
            }
        }
    }

    // Reads what arrives within timeoutMs; false once the connection is closed.
    bool receive(int timeoutMs) {
        pollfd waiting{fd_, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, timeoutMs);
        if (ready <= 0) {
            // A timeout or an interrupted poll is not a closed connection. The callers loop and
            // apply their own deadlines.
            return true;
        }
        char buffer[64 * 1024];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) {
            // Zero bytes means that the daemon closed its end. Of the errors, only an interrupted
            // call is worth another try.
            return n < 0 && errno == EINTR;
        }
        decoder_.feed(buffer, static_cast<std::size_t>(n));
        return true;
    }

    // The address of the system object's process list, shared by the property reads and the
    // listener churn. Each caller adds its own members to the returned copy.
    json processListArgs() const {
        return wire::core_audio::toJson(wire::core_audio::PropertyAddress{
            kAudioObjectSystemObject, kAudioHardwarePropertyProcessObjectList,
            kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain});
    }

    // Three requests in a row, each timed separately. The value is asked for with a fixed size of
    // 4096, whatever the size query replied.
    void readProperties() {
        auto args = processListArgs();
        call(wire::core_audio::op::getSize, args);
        args[wire::core_audio::member::size] = 4096;
        call(wire::core_audio::op::get, args);
        call("darwin.osVersion");
    }

    // The id in the first reply names the listener to remove, so the two calls cannot be swapped.
    // Notifications that arrive in between are skipped by call().
    void churnListener() {
        auto args = processListArgs();
        args[wire::core_audio::member::target] = 1;
        const json added = call(wire::core_audio::op::addListener, args);
        call(wire::core_audio::op::removeListener,
             {{wire::core_audio::member::id, added.value(wire::core_audio::member::id, 0u)}});
    }

    // Builds a capture chain, lets it run for a few cycles and takes it down again. Each step
    // needs an id or uid from an earlier one: the device lists the tap by uuid, the IO proc
    // belongs to the device, and start names both.
    void ioSession() {
        wire::core_audio::TapDescription description;
        // The process id separates clients and nextId_ separates sessions within one, since every
        // call() raises it. Names therefore do not clash between clients running at the same time.
        description.uuid = "soak-tap-" + std::to_string(::getpid()) + "-" + std::to_string(nextId_);
        description.isPrivate = true;
        const auto tap =
            call(wire::core_audio::op::createTap,
                 {{wire::core_audio::member::description, wire::core_audio::toJson(description)}})
                .value(wire::core_audio::member::id, 0u);
        const std::string uid =
            "soak-device-" + std::to_string(::getpid()) + "-" + std::to_string(nextId_);
        const auto device =
            call(
                wire::core_audio::op::createAggregate,
                {{wire::core_audio::member::description,
                  {{kAudioAggregateDeviceUIDKey, uid},
                   {kAudioAggregateDeviceIsPrivateKey, true},
                   {kAudioAggregateDeviceTapListKey, {{{kAudioSubTapUIDKey, description.uuid}}}}}}})
                .value(wire::core_audio::member::id, 0u);
        const auto proc =
            call(wire::core_audio::op::createIoProc, {{wire::core_audio::member::device, device},
                                                      {wire::core_audio::member::target, 2}})
                .value(wire::core_audio::member::id, 0u);
        call(wire::core_audio::op::start,
             {{wire::core_audio::member::device, device}, {wire::core_audio::member::id, proc}});
        // Counted from the reply to start, so events that call() saw before it do not shorten the
        // wait: with cycles_ at 3, the loop runs until 11. This relies on flushReport(), which
        // resets cycles_, running only between operations.
        const std::uint64_t wanted = cycles_ + 8;
        const auto deadline = Clock::now() + std::chrono::seconds(2);
        // After 2 s the session moves on to the teardown with the cycles it has.
        while (cycles_ < wanted && Clock::now() < deadline) {
            wire::Message message;
            // No request is outstanding here, so only events are expected. The buffer is emptied
            // first, because receive() would wait for new bytes while complete messages lie ready.
            while (decoder_.next(message) == wire::Decoder::Result::message) {
                if (message.header.value("event", "") == wire::core_audio::event::io) {
                    ++cycles_;
                }
            }
            if (cycles_ < wanted && !receive(50)) {
                report("the daemon closed the connection");
                ::_exit(1);
            }
        }
        // Teardown runs in the reverse order of creation, so nothing is destroyed while a later
        // object still refers to it.
        call(wire::core_audio::op::stop,
             {{wire::core_audio::member::device, device}, {wire::core_audio::member::id, proc}});
        call(wire::core_audio::op::destroyIoProc,
             {{wire::core_audio::member::device, device}, {wire::core_audio::member::id, proc}});
        call(wire::core_audio::op::destroyAggregate, {{wire::core_audio::member::id, device}});
        call(wire::core_audio::op::destroyTap, {{wire::core_audio::member::id, tap}});
    }

    // Writes a line such as "stats 120 0 16 105:80 110:40": requests, errors, cycles, then the
    // histogram. The figures are increments since the last report and are reset here, which lets
    // the driver simply add them up. A killed client loses only what it had not yet reported.
    void flushReport() {
        report("stats " + std::to_string(requests_) + " " + std::to_string(errors_) + " " +
               std::to_string(cycles_) + histogram_.takeText());
        requests_ = errors_ = cycles_ = 0;
    }

    void report(const std::string& line) {
        const std::string text = line + "\n";
        [[maybe_unused]] const ssize_t n = ::write(reportFd_, text.data(), text.size());
    }

    const Options& options_;
    int index_;
    int reportFd_;
    std::mt19937 random_;
    int fd_ = -1;
    std::int64_t nextId_ = 1;
    wire::Decoder decoder_;
    Histogram histogram_;
    std::uint64_t requests_ = 0;
    std::uint64_t errors_ = 0;
    std::uint64_t cycles_ = 0;
};

// The driver's record of one client. A reportFd of -1 marks one that has ended and been reaped;
// such entries stay in the list. `pending` holds the start of a line whose end has not been read
// yet.
struct Child {
    pid_t pid = -1;
    int reportFd = -1;
    std::string pending;
};

// The parent closes its write end before it forks again, so no later client inherits it. The
// client then holds the only one, and its death, even by SIGKILL, shows up as end-of-file on the
// pipe.
Child spawnWorker(const Options& options, int index, Clock::time_point end) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        std::perror("pipe2");
        std::exit(1);
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        Worker(options, index, pipeFds[1]).run(end);
    }
    ::close(pipeFds[1]);
    ::fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);  // read after poll, a pipe at a time
    return Child{pid, pipeFds[0], {}};
}

// Takes the arguments as pairs of key and value. Usage errors exit with 2, apart from the 1 that a
// failed run gives.
Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--socket") {
            options.socket = value;
        } else if (key == "--clients") {
            options.clients = std::stoi(value);
        } else if (key == "--seconds") {
            options.seconds = std::stod(value);
        } else if (key == "--kill-every-ms") {
            options.killEveryMs = std::stoi(value);
        } else if (key == "--think-ms") {
            options.thinkMs = std::stoi(value);
        } else if (key == "--seed") {
            options.seed = static_cast<unsigned>(std::stoul(value));
        } else {
            std::fprintf(stderr, "sim_soak: unknown option %s\n", key.c_str());
            std::exit(2);
        }
    }
    if (options.socket.empty()) {
        std::fprintf(
            stderr,
            "usage: sim_soak --socket PATH [--clients N] [--seconds S] [--kill-every-ms MS] "
            "[--think-ms MS] [--seed N]\n");
        std::exit(2);
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(options.seconds));
    std::vector<Child> children;
    for (int i = 0; i < options.clients; ++i) {
        children.push_back(spawnWorker(options, i, end));
    }
    std::mt19937 random(options.seed);
    // Exponential gaps make the kills arrive at random with a mean of killEveryMs, so they do not
    // fall into step with the clients' half-second reports.
    std::exponential_distribution<double> killGap(1.0 / options.killEveryMs);
    auto nextKill = start + std::chrono::milliseconds(static_cast<long>(killGap(random)));
    Histogram histogram;
    std::uint64_t requests = 0;
    std::uint64_t errors = 0;
    std::uint64_t cycles = 0;
    std::uint64_t kills = 0;
    std::uint64_t failures = 0;
    int nextIndex = options.clients;

    // Consumes the complete lines in a client's buffer and leaves a partial one for the next read.
    // Any line that does not begin with "stats" is a client's failure message; it is printed and
    // counted.
    auto take = [&](Child& child) {
        std::size_t newline;
        while ((newline = child.pending.find('\n')) != std::string::npos) {
            std::istringstream line(child.pending.substr(0, newline));
            child.pending.erase(0, newline + 1);
            std::string kind;
            line >> kind;
            if (kind != "stats") {
                ++failures;
                std::fprintf(stderr, "sim_soak: client %d: %s\n", child.pid, line.str().c_str());
                continue;
            }
            std::uint64_t r = 0, e = 0, c = 0;
            line >> r >> e >> c;
            requests += r;
            errors += e;
            cycles += c;
            std::string pair;
            while (line >> pair) {
                const auto colon = pair.find(':');
                histogram.add(std::stoi(pair.substr(0, colon)),
                              std::stoull(pair.substr(colon + 1)));
            }
        }
    };

    // Each round either kills and replaces one client or polls the pipes and reads them. It ends
    // when every pipe is closed, so the last reports are taken in after the time is up.
    while (true) {
        const auto now = Clock::now();
        bool anyOpen = false;
        std::vector<pollfd> waiting;
        for (const auto& child : children) {
            if (child.reportFd >= 0) {
                waiting.push_back({child.reportFd, POLLIN, 0});
                anyOpen = true;
            }
        }
        if (!anyOpen) {
            break;
        }
        // No kills after `end`: the clients are then leaving by themselves, and a replacement
        // would have no time to run.
        if (now < end && now >= nextKill) {
            std::uniform_int_distribution<std::size_t> pick(0, children.size() - 1);
            // The reference is good only until push_back below, which may move the vector's
            // elements. The pick can also hit an ended client; then nobody is killed and a new gap
            // is drawn.
            Child& victim = children[pick(random)];
            if (victim.reportFd >= 0) {
                ::kill(victim.pid, SIGKILL);
                ++kills;
                // The replacement gets a fresh index but the same end time. The victim's entry
                // stays, so that its pipe is still read to the end and its process reaped.
                children.push_back(spawnWorker(options, nextIndex++, end));
            }
            // The added 1 keeps the gap above zero after truncation to whole milliseconds.
            nextKill = now + std::chrono::milliseconds(static_cast<long>(killGap(random)) + 1);
            // Starts the round again, because `waiting` was built before the new client existed.
            continue;
        }
        ::poll(waiting.data(), waiting.size(), 50);
        for (auto& child : children) {
            if (child.reportFd < 0) {
                continue;
            }
            char buffer[16 * 1024];
            // Every open pipe is tried, whatever poll said. The descriptors are non-blocking, so
            // an empty pipe gives -1 and is passed over.
            const ssize_t n = ::read(child.reportFd, buffer, sizeof buffer);
            if (n > 0) {
                child.pending.append(buffer, static_cast<std::size_t>(n));
                take(child);
            } else if (n == 0) {
                ::close(child.reportFd);
                child.reportFd = -1;
                int status = 0;
                ::waitpid(child.pid, &status, 0);
                // Two endings are expected: the driver's SIGKILL and a normal exit with 0. Any
                // other signal or status is a failure, for instance an abort.
                if (!(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) &&
                    !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
                    ++failures;
                }
            }
        }
    }
    // Measured to the end of the last client, so the rate covers the wind-down as well as the
    // requested time.
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf(
        "{\"clients\": %d, \"seconds\": %.1f, \"requests\": %llu, \"requestsPerSecond\": %.0f, "
        "\"p50Ms\": %.3f, \"p99Ms\": %.3f, \"p999Ms\": %.3f, \"ioCycles\": %llu, \"kills\": %llu, "
        "\"errorReplies\": %llu, \"clientFailures\": %llu}\n",
        options.clients, elapsed, static_cast<unsigned long long>(requests),
        static_cast<double>(requests) / elapsed, histogram.percentileMicros(0.50) / 1000,
        histogram.percentileMicros(0.99) / 1000, histogram.percentileMicros(0.999) / 1000,
        static_cast<unsigned long long>(cycles), static_cast<unsigned long long>(kills),
        static_cast<unsigned long long>(errors), static_cast<unsigned long long>(failures));
    // A run passes only if no client failed and no request got an error reply. Latency and
    // throughput are printed but do not affect the result.
    return failures == 0 && errors == 0 ? 0 : 1;
}
