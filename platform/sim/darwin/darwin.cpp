// Darwin on Linux: the OS version and the host timebase come from the simulated world; the
// process table is the real kernel's, so parent walks follow real process trees.
#include "platform/darwin.h"

#include "connection/daemon_client.h"
#include "wire/darwin_protocol.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <random>
#include <string>

namespace darwin {
namespace {

// The timebase is fixed for the life of a process, as on a Mac; it is asked for once.
const MachTimebaseInfo& worldTimebase() {
    static const MachTimebaseInfo timebase = [] {
        const auto reply = simulated::DaemonClient::shared().call(wire::darwin::timebase);
        return MachTimebaseInfo{reply.result.value(wire::darwin::numer, 1u),
                                reply.result.value(wire::darwin::denom, 1u)};
    }();
    return timebase;
}

std::uint64_t monotonicNanoseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u +
           static_cast<std::uint64_t>(now.tv_nsec);
}

bool parseNumber(const std::string& text, std::size_t& position, int& out) {
    const char* begin = text.data() + position;
    const char* end = text.data() + text.size();
    const auto [next, error] = std::from_chars(begin, end, out);
    if (error != std::errc() || next == begin || out < 0) {
        return false;
    }
    position = static_cast<std::size_t>(next - text.data());
    return true;
}

}  // namespace

bool parseOsVersion(const std::string& text, OsVersion& out) {
    OsVersion version;
    std::size_t position = 0;
    if (!parseNumber(text, position, version.major) || position >= text.size() ||
        text[position] != '.') {
        return false;
    }
    ++position;
    if (!parseNumber(text, position, version.minor)) {
        return false;
    }
    if (position < text.size()) {
        if (text[position] != '.') {
            return false;
        }
        ++position;
        if (!parseNumber(text, position, version.patch) || position != text.size()) {
            return false;
        }
    }
    out = version;
    return true;
}

OsVersion operatingSystemVersion() {
    const auto reply = simulated::DaemonClient::shared().call(wire::darwin::osVersion);
    OsVersion version;
    parseOsVersion(reply.result.value(wire::darwin::text, std::string()), version);
    return version;
}

bool isOperatingSystemAtLeast(OsVersion wanted) {
    const OsVersion running = operatingSystemVersion();
    if (running.major != wanted.major) {
        return running.major > wanted.major;
    }
    if (running.minor != wanted.minor) {
        return running.minor > wanted.minor;
    }
    return running.patch >= wanted.patch;
}

std::uint64_t machAbsoluteTime() {
    // Ticks are the monotonic clock scaled so that ticks * numer / denom gives it back in
    // nanoseconds; with a 1/1 timebase a tick is a nanosecond.
    const MachTimebaseInfo& timebase = worldTimebase();
    // 128 bits, so that a large denominator cannot overflow the product.
    __extension__ using Wide = unsigned __int128;
    const Wide nanoseconds = monotonicNanoseconds();
    return static_cast<std::uint64_t>(nanoseconds * timebase.denom / timebase.numer);
}

int machTimebaseInfo(MachTimebaseInfo* info) {
    if (info == nullptr) {
        return 4;  // KERN_INVALID_ARGUMENT
    }
    *info = worldTimebase();
    return 0;
}

pid_t getpid() {
    return ::getpid();
}
pid_t getppid() {
    return ::getppid();
}

int sysctl(const int* name, unsigned nameLength, void* oldValue, std::size_t* oldLength,
           const void* newValue, std::size_t newLength) {
    if (name == nullptr || nameLength != 4 || name[0] != ctlKern || name[1] != kernProc ||
        name[2] != kernProcPid || newValue != nullptr || newLength != 0 || oldLength == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (oldValue == nullptr || *oldLength < sizeof(KinfoProc)) {
        errno = ENOMEM;
        return -1;
    }
    // /proc/PID/stat: "pid (comm) state ppid ...". The command name may hold spaces and
    // parentheses, so the fields are read after the last ')'.
    std::ifstream stat("/proc/" + std::to_string(name[3]) + "/stat");
    std::string line;
    if (name[3] <= 0 || !std::getline(stat, line)) {
        *oldLength = 0;  // as the kernel does for a pid that names no process
        return 0;
    }
    const auto close = line.rfind(')');
    char state = 0;
    int parent = 0;
    if (close == std::string::npos ||
        std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) != 2) {
        *oldLength = 0;
        return 0;
    }
    auto* record = static_cast<KinfoProc*>(oldValue);
    *record = KinfoProc{};
    record->kp_eproc.e_ppid = parent;
    *oldLength = sizeof(KinfoProc);
    return 0;
}

Uuid makeRandomUuid() {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    Uuid uuid{};
    for (std::size_t i = 0; i < uuid.size(); i += 8) {
        const std::uint64_t bits = generator();
        for (std::size_t j = 0; j < 8; ++j) {
            uuid[i + j] = static_cast<std::uint8_t>(bits >> (8 * j));
        }
    }
    uuid[6] = static_cast<std::uint8_t>((uuid[6] & 0x0F) | 0x40);  // version 4
    uuid[8] = static_cast<std::uint8_t>((uuid[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return uuid;
}

std::string uuidString(const Uuid& uuid) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < uuid.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text += '-';
        }
        text += digits[uuid[i] >> 4];
        text += digits[uuid[i] & 0x0F];
    }
    return text;
}

}  // namespace darwin
