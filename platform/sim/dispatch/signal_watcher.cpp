#include "dispatch/signal_watcher.h"

#include "dispatch/source_core.h"
#include "dispatch/thread_spawn.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>
#include <vector>

namespace dispatch::detail {

SignalWatcher& SignalWatcher::shared() {
    // Leaked on purpose: exit() must not close the descriptors or free the source map while
    // the watcher thread is reading them.
    static SignalWatcher* const watcher = new SignalWatcher();
    return *watcher;
}

SignalWatcher::SignalWatcher() {
    sigemptyset(&watched_);
    signalFd_ = signalfd(-1, &watched_, SFD_NONBLOCK | SFD_CLOEXEC);
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (signalFd_ < 0 || wakeFd_ < 0) {
        throw std::system_error(errno, std::generic_category(), "signal watcher descriptors");
    }
    platform::spawnQuietThread([this] { serve(); }, "dispatch.signal").detach();
}

void SignalWatcher::block(int signo) {
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signo);
    pthread_sigmask(SIG_BLOCK, &one, nullptr);
}

void SignalWatcher::attach(int signo, std::shared_ptr<SourceCore> source) {
    std::lock_guard lock(mutex_);
    // cancel() marks the core before it detaches, under this lock, so a cancel racing with
    // resume() either sees the entry or keeps it from being added.
    if (source->isCancelled()) {
        return;
    }
    // The source is in place before the signal is read, and dispatchSignal() waits for this
    // lock: a signal that was pending before the resume goes to this source, not to nobody.
    sources_.emplace(signo, std::move(source));
    if (sigismember(&watched_, signo) == 1) {
        return;
    }
    sigaddset(&watched_, signo);
    if (signalfd(signalFd_, &watched_, 0) < 0) {
        throw std::system_error(errno, std::generic_category(), "signalfd");
    }
    const std::uint64_t one64 = 1;
    [[maybe_unused]] const ssize_t written = write(wakeFd_, &one64, sizeof one64);
}

void SignalWatcher::detach(int signo, const SourceCore* source) {
    std::shared_ptr<SourceCore> removed;
    std::lock_guard lock(mutex_);
    auto [first, last] = sources_.equal_range(signo);
    for (auto entry = first; entry != last; ++entry) {
        if (entry->second.get() == source) {
            // Released after the lock: it may be the last reference to the source.
            removed = std::move(entry->second);
            sources_.erase(entry);
            return;
        }
    }
}

void SignalWatcher::dispatchSignal(int signo) {
    std::vector<std::shared_ptr<SourceCore>> targets;
    {
        std::lock_guard lock(mutex_);
        auto [first, last] = sources_.equal_range(signo);
        for (auto entry = first; entry != last; ++entry) {
            targets.push_back(entry->second);
        }
    }
    for (const auto& source : targets) {
        source->deliver();
    }
}

void SignalWatcher::serve() {
    for (;;) {
        std::array<pollfd, 2> fds{{{signalFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}}};
        if (poll(fds.data(), fds.size(), -1) < 0) {
            continue;  // EINTR; this thread blocks the signals that could cause it
        }
        if ((fds[1].revents & POLLIN) != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t drained = read(wakeFd_, &count, sizeof count);
        }
        if ((fds[0].revents & POLLIN) == 0) {
            continue;
        }
        std::array<signalfd_siginfo, 8> infos{};
        ssize_t got = 0;
        {
            // Under the lock that attach() holds while it widens the mask: a signal that was
            // pending before then can make poll() return before the wake is written, and the
            // read must still come after the change (ThreadSanitizer counts the mask change as a
            // write to the descriptor). The descriptor never blocks.
            std::lock_guard lock(mutex_);
            got = read(signalFd_, infos.data(), sizeof infos);
        }
        if (got <= 0) {
            continue;
        }
        const auto count = static_cast<std::size_t>(got) / sizeof(signalfd_siginfo);
        for (std::size_t i = 0; i < count; ++i) {
            dispatchSignal(static_cast<int>(infos[i].ssi_signo));
        }
    }
}

}  // namespace dispatch::detail
