// Darwin: the running OS version, the host clock and its timebase, process ids, the kernel's
// process record, and random UUIDs.
//
// write, read, fstat, signal and exit are the C library's own and are called directly; this
// header holds only the calls that are Darwin's own.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace darwin {

// The running macOS version (NSProcessInfo's operatingSystemVersion).
struct OsVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;
};
OsVersion operatingSystemVersion();
// True when the running version is at least `version` (isOperatingSystemAtLeastVersion:).
bool isOperatingSystemAtLeast(OsVersion version);
// Parses "major.minor.patch" ("14.4" means 14.4.0); false for anything else.
bool parseOsVersion(const std::string& text, OsVersion& out);

// The host clock in ticks (mach_absolute_time) and the ratio that turns ticks into nanoseconds:
// nanoseconds = ticks * numer / denom.
struct MachTimebaseInfo {
    std::uint32_t numer = 0;
    std::uint32_t denom = 0;
};
std::uint64_t machAbsoluteTime();
// Fills the record and returns 0 (KERN_SUCCESS), or a non-zero kernel status.
int machTimebaseInfo(MachTimebaseInfo* info);

pid_t getpid();
pid_t getppid();

// The parts of the kernel's process record (kinfo_proc) the tools read. The record keeps the
// size of the x86-64 one so that size checks behave the same.
inline constexpr int ctlKern = 1;
inline constexpr int kernProc = 14;
inline constexpr int kernProcPid = 1;
struct ExternProc {
    std::array<std::byte, 560> opaque{};  // the process's own state; not read by the tools
};
struct EProc {
    std::array<std::byte, 4> opaqueHead{};
    pid_t e_ppid = 0;  // NOLINT(readability-identifier-naming): the kernel's field name
    std::array<std::byte, 80> opaqueTail{};
};
struct KinfoProc {
    ExternProc kp_proc;  // NOLINT(readability-identifier-naming)
    EProc kp_eproc;      // NOLINT(readability-identifier-naming)
};
static_assert(sizeof(KinfoProc) == 648, "kinfo_proc is 648 bytes on x86-64");
// sysctl for {CTL_KERN, KERN_PROC, KERN_PROC_PID, pid}: fills one KinfoProc and sets *oldLength to
// its size, or to 0 when no process has that id. Returns 0, or -1 with errno set.
int sysctl(const int* name, unsigned nameLength, void* oldValue, std::size_t* oldLength,
           const void* newValue, std::size_t newLength);

// A random (version 4) UUID, and its 36-character upper-case text form.
using Uuid = std::array<std::uint8_t, 16>;
Uuid makeRandomUuid();
std::string uuidString(const Uuid& uuid);

}  // namespace darwin
