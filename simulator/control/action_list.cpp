/*
 * Holds the table of scripted actions as text for people and formats it for the terminal.
 * actionList is the single source: actionListText prints its rows here, and the Markdown reference
 * builds its action table from the same rows, both in the order written. Nothing in this code
 * parses the arguments column or runs an action, so a row has to be kept in step with its handler
 * by hand.
 */
#include "control/action_list.h"

namespace sim {

// Built on the first call and shared by later ones, so callers may keep the reference. The rows
// hold string views of literals, which live as long as the program; a row made from a temporary
// string would dangle.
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
         "makes a device of outputDevices the default (a listed uid), or a new device (a new "
         "uid, made up when left out)"},
        {"set-sample-rate", R"({"sampleRate": HZ, "uid"?: TEXT})",
         "changes the rate of the default output (of that device)"},
        {"add-output-device", R"({"uid": TEXT, "sampleRate": HZ, ...the keys of outputDevices[]})",
         "plugs in an output device"},
        {"remove-output-device", R"({"uid": TEXT})",
         "unplugs an output device; a removed default hands the default to the built-in device, "
         "else to the first listed"},
        {"switch-bluetooth-profile", R"({"profile": "call" | "music", "uid"?: TEXT})",
         "a Bluetooth device (the default output when left out) switches profile, as when a "
         "microphone opens or the last one closes; its IO takes the new rate at once, what it "
         "reads after field.profileSwitchMs"},
        {"restart-audio-server", "{}",
         "the audio server restarts: every tap, aggregate device and IO proc is gone (their ids "
         "answer '!obj'), process objects get new ids, listeners on gone objects are never called "
         "again, and those of 'srst' on the system object are called; streams go on"},
        {"sleep", R"({"ms": N, "newDefaultDevice"?: true | false})",
         "the Mac sleeps for N ms: no IO cycles and no stream buffers, no catching up on wake, "
         "host time goes on; the default output device may come back as a new object"},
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

// Gives the remove-process row as two spaces, the name, its arguments {"pid": N}, a colon and the
// meaning. An action without arguments still shows {}, so the columns of a line keep their order.
std::string actionListText() {
    std::string text;
    // The fields are joined as they stand, with no wrapping or escaping. A bar, as in the profile
    // choices of switch-bluetooth-profile, needs no care here, while the Markdown table has to
    // escape it.
    for (const auto& action : actionList()) {
        text += "  ";
        text += action.name;
        text += " ";
        text += action.arguments;
        text += ": ";
        text += action.meaning;
        // Ends the last row too, so a caller can append more text directly.
        text += "\n";
    }
    return text;
}

}  // namespace sim
