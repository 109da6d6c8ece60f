// tovrin-sim: the simulated macOS that the tools run against on Linux.
//
//   tovrin-sim serve [--socket PATH] [--world FILE]
//   tovrin-sim ctl [--socket PATH] COMMAND ...
//   tovrin-sim reference
//
// Without --socket both use $TOVRIN_SIM_SOCKET, or /tmp/tovrin-sim-<uid>/sim.sock.
#include "control/action_list.h"
#include "control/reference.h"
#include "ctl/control_command.h"
#include "daemon/daemon.h"
#include "daemon/services.h"
#include "wire/message.h"
#include "wire/unix_socket.h"
#include "world/bounded_file.h"

#include <iostream>
#include <string>
#include <vector>

namespace {

int serve(const std::string& socketPath, const std::string& worldPath) {
    try {
        sim::Daemon daemon(socketPath, sim::World());
        sim::registerAllServices(daemon);
        // Loaded once the services are there, so that their checks of the world apply to the
        // file too; nobody is served before it is accepted.
        if (!worldPath.empty()) {
            // A world travels in one message too, so a file may take as much as a message.
            std::string text;
            std::string error;
            if (!sim::readBoundedFile(worldPath, wire::limits::maxMessageBytes, sim::FileKinds::any,
                                      text, error)) {
                std::cerr << "tovrin-sim: cannot read the world: " << error << "\n";
                return 1;
            }
            nlohmann::json document;
            if (!wire::parseJson(text, document, error)) {
                std::cerr << "tovrin-sim: the world " << worldPath << " is " << error << "\n";
                return 1;
            }
            if (!daemon.world().load(document, error)) {
                std::cerr << "tovrin-sim: the world " << worldPath << " is not valid: " << error
                          << "\n";
                return 1;
            }
        }
        std::cerr << "tovrin-sim: serving " << socketPath << "\n";
        daemon.run();
    } catch (const std::exception& error) {
        std::cerr << "tovrin-sim: " << error.what() << "\n";
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> words(argv + 1, argv + argc);
    const auto usage = [](std::ostream& out) {
        out << "usage: tovrin-sim serve [--socket PATH] [--world FILE]\n"
               "       tovrin-sim ctl [--socket PATH] COMMAND ...   (ctl alone lists the "
               "commands)\n"
               "       tovrin-sim reference   print every world key, fault and action (Markdown)\n"
               "actions of `ctl do ACTION [JSON]`:\n"
            << sim::actionListText();
    };
    if (!words.empty() && (words[0] == "--help" || words[0] == "-h" || words[0] == "help")) {
        usage(std::cout);
        return 0;
    }
    if (words.size() == 1 && words[0] == "reference") {
        std::cout << sim::referenceMarkdown();
        return 0;
    }
    if (words.empty() || (words[0] != "serve" && words[0] != "ctl")) {
        usage(std::cerr);
        return 2;
    }
    const std::string mode = words[0];
    std::string socketPath = wire::socketPathFromEnvironment();
    std::string worldPath;
    std::vector<std::string> rest;
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (words[i] == "--socket" && i + 1 < words.size() && rest.empty()) {
            socketPath = words[++i];
        } else if (mode == "serve" && words[i] == "--world" && i + 1 < words.size()) {
            worldPath = words[++i];
        } else {
            rest.push_back(words[i]);
        }
    }
    if (mode == "serve") {
        if (!rest.empty()) {
            std::cerr << "tovrin-sim: unexpected argument " << rest[0] << "\n";
            return 2;
        }
        return serve(socketPath, worldPath);
    }
    return sim::runControlCommand(socketPath, rest);
}
