#include "control/action_list.h"

namespace sim {

const std::vector<ActionSpec>& actionList() {
    // New actions go here, beside their handler in their service's actions.cpp.
    static const std::vector<ActionSpec> actions = {
        {"add-process", R"({"pid": N, ...the keys of processes[]})", "adds a process to the world"},
        {"remove-process", R"({"pid": N})", "removes the process of that pid"},
        {"set-process", R"({"pid": N, ...keys to change})",
         "changes some keys of one process, e.g. runningInput"},
        {"add-application", R"({"pid": N, "bundleId"?: TEXT, "name"?: TEXT})",
         "adds a running application"},
        {"remove-application", R"({"pid": N})", "removes the application of that pid"},
        {"set-default-output", R"({"uid"?: TEXT, "name"?: TEXT, "sampleRate"?: HZ})",
         "makes a new default output device (a new uid, made up when left out)"},
        {"set-sample-rate", R"({"sampleRate": HZ})", "changes the default output's rate"},
        {"clear-host-time-valid", "{}", "IO time stamps say their host time is not valid"},
        {"kill-aggregate", R"({"device"?: ID})",
         "an aggregate device (every one when left out) dies under its client"},
        {"stall-io", R"({"device"?: ID})",
         "IO cycles stop coming on that device (on every device, present and future, when left "
         "out)"},
        {"resume-io", R"({"device"?: ID})", "stalled IO cycles come again"},
        {"drop-io", R"({"cycles": N, "device"?: ID})",
         "the next N IO cycles of that aggregate device (of every one that exists now when left "
         "out) are lost at the source: counted, and their time still passes"},
        {"stop-stream", R"({"code"?: N, "stream"?: ID})",
         "the system stops a running stream (every one when left out) with that error code "
         "(-3801, the user's refusal, when left out)"},
        {"drop-stream-buffers", R"({"buffers": N, "stream"?: ID})",
         "the next N sample buffers of that stream (of every one that exists now when left out) "
         "are lost at the source: counted, and their time still passes"},
    };
    return actions;
}

std::string actionListText() {
    std::string text;
    for (const auto& action : actionList()) {
        text += "  ";
        text += action.name;
        text += " ";
        text += action.arguments;
        text += ": ";
        text += action.meaning;
        text += "\n";
    }
    return text;
}

}  // namespace sim
