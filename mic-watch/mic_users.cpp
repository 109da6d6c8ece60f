/*
 * Walks Core Audio's process objects, keeps those with input running and a positive pid, drops the
 * product's own tree, and fills in the details of the rest. The tree test climbs through parentOf
 * until it meets processTreeRoot, or the chain or budget ends. The result is sorted because
 * pollTick compares lists in order, and a mere reordering would otherwise count as a change.
 */
#include "mic_users.h"

#include "common/core_audio_properties.h"

#include "platform/app_kit.h"
#include "platform/darwin.h"

#include <algorithm>

namespace tovrin::micwatch {

using namespace coreaudio;

pid_t processTreeRoot = 0;

std::optional<pid_t> parentOf(pid_t pid) {
    const int name[4] = {darwin::ctlKern, darwin::kernProc, darwin::kernProcPid, pid};
    darwin::KinfoProc record{};
    std::size_t length = sizeof record;
    // sysctl can succeed with length 0 when no process matches, leaving the record unfilled.
    if (darwin::sysctl(name, 4, &record, &length, nullptr, 0) != 0 || length == 0) {
        return std::nullopt;
    }
    return record.kp_eproc.e_ppid;
}

bool isInProcessTree(pid_t pid) {
    pid_t current = pid;
    int budget = processTreeWalkLookups;
    for (;;) {
        // Equality first: a processTreeRoot of 0 or 1 (an orphaned monitor) still matches itself.
        if (current == processTreeRoot) {
            return true;
        }
        if (current < 2) {
            return false;  // the kernel (0) or launchd (1): the chain ended elsewhere
        }
        const auto parent = parentOf(current);
        if (!parent) {
            return false;
        }
        // With 64 lookups, the pid itself and its nearest 63 ancestors are compared.
        if (--budget == 0) {
            return false;  // the parent just found is not compared
        }
        current = *parent;
    }
}

std::vector<MicApp> appsUsingMic() {
    std::vector<MicApp> apps;
    for (AudioObjectID object :
         readObjectList(kAudioObjectSystemObject, kAudioHardwarePropertyProcessObjectList)) {
        const auto input = readValue<std::uint32_t>(object, kAudioProcessPropertyIsRunningInput, 0);
        if (!input || *input == 0) {
            continue;
        }
        const auto pid = readValue<std::int32_t>(object, kAudioProcessPropertyPID, 0);
        if (!pid || *pid <= 0) {
            continue;
        }
        if (isInProcessTree(*pid)) {
            continue;
        }
        const auto output =
            readValue<std::uint32_t>(object, kAudioProcessPropertyIsRunningOutput, 0);
        MicApp app;
        app.pid = *pid;
        // Unlike input and pid, an unreadable output state does not drop the app; it is reported
        // as false.
        app.output = output.has_value() && *output != 0;
        if (const auto application = appkit::runningApplicationWithProcessIdentifier(*pid)) {
            app.name = application->localizedName().value_or(std::string());
        }
        app.bundleId = readString(object, kAudioProcessPropertyBundleID).value_or(std::string());
        apps.push_back(std::move(app));
    }
    std::stable_sort(apps.begin(), apps.end(),
                     [](const MicApp& a, const MicApp& b) { return a.pid < b.pid; });
    return apps;
}

}  // namespace tovrin::micwatch
