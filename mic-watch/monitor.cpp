#include "monitor.h"

#include "json_line.h"
#include "mic_users.h"

#include "common/process_exit.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

namespace tovrin {

namespace {
constexpr int exitNormal = 0;
}

MonitorState& monitorState() {
    static MonitorState* state = new MonitorState();
    return *state;
}

void writeLine(int fd, std::string_view text) {
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text).push_back('\n');
    std::size_t offset = 0;
    while (offset < line.size()) {
        const ssize_t n = ::write(fd, line.data() + offset, line.size() - offset);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            exitProcess(exitNormal);
        }
        offset += static_cast<std::size_t>(n);
    }
}

void report(std::string_view tag, std::string_view message) {
    std::string text;
    text.append(tag).append(": ").append(message);
    writeLine(2, text);
}

void watchParent() {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGTERM, SIG_IGN);
    std::signal(SIGINT, SIG_IGN);
    for (int signalNumber : {SIGTERM, SIGINT}) {
        auto source = dispatch::makeSignalSource(signalNumber, dispatch::mainQueue());
        // Runs on the main queue, so a tick in progress finishes its line first.
        source->setEventHandler([] { exitProcess(exitNormal); });
        source->resume();
        monitorState().signalSources.push_back(std::move(source));
    }
    struct stat info {};
    if (::fstat(0, &info) != 0) {
        return;
    }
    const auto type = info.st_mode & S_IFMT;
    if (type != S_IFIFO && type != S_IFSOCK) {
        return;  // a terminal, a file or the null device: no end of file to wait for
    }
    // Runs on its own detached thread, blocked in read() for the life of the process.
    dispatch::detachThread([] {
        char byte = 0;
        for (;;) {
            const ssize_t n = ::read(0, &byte, 1);
            if (n > 0 || (n < 0 && errno == EINTR)) {
                continue;
            }
            exitProcess(exitNormal);
        }
    });
}

void pollTick() {
    MonitorState& state = monitorState();
    std::vector<MicApp> current = appsUsingMic();
    if (state.last && *state.last == current) {
        return;
    }
    state.last = std::move(current);
    writeLine(1, jsonLine(*state.last));
}

void startPolling() {
    auto timer = dispatch::makeTimerSource(dispatch::mainQueue());
    timer->setTimer(dispatch::time(dispatch::timeNow, 0),
                    static_cast<std::uint64_t>(pollSeconds * dispatch::nanosecondsPerSecond), 0);
    timer->setEventHandler(pollTick);
    timer->resume();
    monitorState().timer = std::move(timer);
}

}  // namespace tovrin
