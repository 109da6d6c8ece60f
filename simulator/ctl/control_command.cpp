/*
 * Turns the words of one command line into one request to the daemon and prints the reply.
 * Arguments are checked and parsed before a connection is opened, so a malformed command or JSON
 * text is reported even when no daemon runs. Failures inside the helpers travel as exceptions to
 * runControlCommand, which prints them and returns 1; wrong usage returns 2. Ping stands apart,
 * since it has to retry the connection itself.
 */
#include "control_command.h"

#include "control/action_list.h"
#include "ctl/channel.h"
#include "wire/control_protocol.h"
#include "wire/message.h"
#include "wire/protocol.h"
#include "world/bounded_file.h"

#include <chrono>
#include <iostream>
#include <stdexcept>
#include <thread>

namespace sim {
namespace {

// `what` opens the error sentence and the parser's own text finishes it after "is", so callers
// pass a noun phrase such as "the merge" or a file's path.
nlohmann::json parseJsonArgument(const std::string& text, const std::string& what) {
    nlohmann::json value;
    std::string error;
    if (!wire::parseJson(text, value, error)) {
        throw std::runtime_error(what + " is " + error);
    }
    return value;
}

nlohmann::json readJsonFile(const std::string& path) {
    // A world travels in one message, so a file may take as much as a message.
    std::string text;
    // The reader fills this with the whole message, so it is thrown on as it stands, while a parse
    // error gets the path in front.
    std::string error;
    if (!readBoundedFile(path, wire::limits::maxMessageBytes, FileKinds::any, text, error)) {
        throw std::runtime_error(error);
    }
    return parseJsonArgument(text, path);
}

// Text a client chose (its role and name, a kind or selector it made), fit for a terminal:
// control characters (C0, DEL and the C1 range of UTF-8) and backslashes are escaped, so that a
// name can neither start a line of its own nor send the terminal an escape sequence.
std::string printable(const std::string& text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Where char is signed, bytes from 0x80 up would be negative: they would pass the test for
        // control characters below 0x20 and index `hex` out of its range.
        const auto byte = static_cast<unsigned char>(text[i]);
        // Doubling the backslash keeps the output unambiguous: a name that holds a backslash and
        // an n prints differently from one that holds a line break.
        if (byte == '\\') {
            out += "\\\\";
        } else if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\r') {
            out += "\\r";
        } else if (byte == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            // Two hex digits, high half first: the escape character 0x1b becomes \x1b.
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 0xf];
        } else if (byte == 0xc2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            const auto code = static_cast<unsigned char>(text[++i]);
            out += "\\u00";
            out += hex[code >> 4];
            out += hex[code & 0xf];
        } else {
            // Other bytes pass unchanged, so accented letters and other scripts stay readable.
            out += static_cast<char>(byte);
        }
    }
    return out;
}

// A short human summary of the inspection: the audio server's devices, restarts and sleeps,
// then one block per tool client (control connections, such as this one, are left out of the
// text form).
void printInspectionText(const nlohmann::json& report) {
    // The server's part is optional and skipped when absent. The clients' list further down is
    // required: at() throws without it, and the command then ends with status 1.
    if (const auto server = report.find("audioServer"); server != report.end()) {
        for (const auto& device : server->value("devices", nlohmann::json::array())) {
            std::cout << "output " << printable(device.value("uid", std::string())) << " "
                      << printable(device.value("kind", std::string())) << " "
                      << device.value("channels", 0) << " channels "
                      << device.value("sampleRate", 0.0) << " Hz";
            // Only a device that reports a profile gets its IO rate printed, beside the sample
            // rate already shown.
            if (device.contains("profile")) {
                std::cout << " " << printable(device["profile"].get<std::string>()) << " profile"
                          << (device.value("switching", false) ? " (switching)" : "") << ", IO at "
                          << device.value("ioSampleRate", 0.0) << " Hz";
            }
            std::cout << (device.value("default", false) ? " default" : "") << "\n";
        }
        std::cout << "profile switches " << server->value("profileSwitchCount", 0) << ", restarts "
                  << server->value("restarts", 0) << ", sleeps " << server->value("sleepCount", 0)
                  << (server->value("asleep", false) ? " (asleep now)" : "") << "\n";
    }
    for (const auto& client : report.at("clients")) {
        if (client["role"] == wire::roleControl) {
            continue;
        }
        std::cout << "client " << client["client"] << " "
                  << printable(client["role"].get<std::string>()) << " "
                  << printable(client["name"].get<std::string>()) << " pid " << client["pid"]
                  << (client["connected"].get<bool>() ? " connected" : " gone") << "\n";
        // The report may hold only some of a client's calls, with a count of those dropped. The
        // sum is the true total: 100 listed and 20 dropped print as 120.
        std::cout << "  calls "
                  << client["calls"].size() + client["droppedCalls"].get<std::size_t>() << ", live "
                  << client["live"].size() << ", destroyed " << client["destroyed"].size()
                  << ", reclaimed " << client["reclaimed"].size() << ", lost in a restart "
                  << client["lost"].size() << "\n";
        for (const auto& object : client["live"]) {
            std::cout << "  live " << printable(object["kind"].get<std::string>()) << " "
                      << object["id"];
            // A listener's selector comes as text already: four characters, or the number of a
            // code that has no four printable ones.
            const auto detail = object.find("detail");
            // contains() is false for anything but an object, so a detail of another type is
            // passed over instead of throwing.
            if (detail != object.end() && detail->contains("selector") &&
                (*detail)["selector"].is_string()) {
                std::cout << " selector " << printable((*detail)["selector"].get<std::string>());
            }
            std::cout << "\n";
        }
    }
    if (const auto dropped = report.value("droppedClients", std::size_t{0}); dropped > 0) {
        std::cout << dropped << " older clients not shown\n";
    }
}

// Tries until the daemon replies or the time is up. The deadline is looked at only after a failed
// try, so a wait of 0 still makes one attempt. Each round opens a new connection, because a
// Channel that could not connect throws from its constructor. Any reply counts as an answer,
// whatever its status.
int ping(const std::string& socketPath, double waitSeconds) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(waitSeconds);
    for (;;) {
        try {
            Channel channel(socketPath, wire::roleControl, "tovrin-sim ctl");
            channel.call(wire::control::ping);
            return 0;
        } catch (const std::exception& error) {
            if (std::chrono::steady_clock::now() >= deadline) {
                std::cerr << "tovrin-sim: " << error.what() << "\n";
                return 1;
            }
            // Keeps the loop from spinning while the socket does not exist yet and connecting
            // fails at once.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

// Goes to standard error, so that a script reading standard output gets results only.
void usage() {
    std::cerr << "usage: tovrin-sim ctl [--socket PATH] COMMAND\n"
                 "  ping [--wait SECONDS]   exit 0 once the daemon answers\n"
                 "  load FILE               replace the world with a JSON file\n"
                 "  merge JSON              merge JSON into the world\n"
                 "  show                    print the world\n"
                 "  inspect [--text]        print live objects and each client's calls\n"
                 "  do ACTION [JSON]        change the world as an event would:\n"
              << actionListText();
}

}  // namespace

int runControlCommand(const std::string& socketPath, const std::vector<std::string>& words) {
    if (words.empty()) {
        usage();
        return 2;
    }
    const std::string& command = words[0];
    try {
        if (command == "ping") {
            double waitSeconds = 0;
            if (words.size() == 3 && words[1] == "--wait") {
                // stod throws on text that is no number; the handler below turns that into status
                // 1, not the usage text.
                waitSeconds = std::stod(words[2]);
            } else if (words.size() != 1) {
                usage();
                return 2;
            }
            return ping(socketPath, waitSeconds);
        }
        std::string op;
        nlohmann::json args = nlohmann::json::object();
        // Each branch also fixes the number of words, so a missing or surplus argument ends in the
        // usage text instead of being ignored.
        if (command == "load" && words.size() == 2) {
            op = wire::control::worldLoad;
            args["world"] = readJsonFile(words[1]);
        } else if (command == "merge" && words.size() == 2) {
            op = wire::control::worldMerge;
            args["patch"] = parseJsonArgument(words[1], "the merge");
        } else if (command == "show" && words.size() == 1) {
            op = wire::control::worldShow;
        } else if (command == "inspect" &&
                   (words.size() == 1 || (words.size() == 2 && words[1] == "--text"))) {
            op = wire::control::inspect;
        } else if (command == "do" && (words.size() == 2 || words.size() == 3)) {
            op = wire::control::doAction;
            args["action"] = words[1];
            // Without a third word the "args" key is left out altogether, not sent as null or as
            // an empty object.
            if (words.size() == 3) {
                args["args"] = parseJsonArgument(words[2], "the action's argument");
            }
        } else {
            usage();
            return 2;
        }
        Channel channel(socketPath, wire::roleControl, "tovrin-sim ctl");
        const Reply reply = channel.call(op, args);
        if (reply.status != wire::statusOk) {
            std::cerr << "tovrin-sim: " << command << " failed: "
                      << reply.result.value("error", "status " + std::to_string(reply.status))
                      << "\n";
            return 1;
        }
        // Two words can only mean --text here, as the parsing above let no other second word
        // through for inspect.
        if (command == "inspect" && words.size() == 2) {
            printInspectionText(reply.result);
        } else if (command == "show" || command == "inspect" ||
                   (reply.result.is_object() && !reply.result.empty())) {
            // Show and inspect print whatever came back, even an empty object. Other commands
            // print only a result with something in it, so a load answered with an empty object
            // succeeds silently.
            std::cout << reply.result.dump(2) << "\n";
        }
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "tovrin-sim: " << error.what() << "\n";
        return 1;
    }
}

}  // namespace sim
