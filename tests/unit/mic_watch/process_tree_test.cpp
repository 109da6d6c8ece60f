/*
 * Tests parentOf and isInProcessTree on real processes. ProcessChain forks a line of sleeping
 * descendants and collects their pids through a pipe, so that each entry of pids is the parent of
 * the next. The tests check that the chain reached its full length before they index it, and set
 * the global processTreeRoot before they call isInProcessTree.
 */
#include "mic-watch/mic_users.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <vector>

namespace tovrin::micwatch {
namespace {

// A chain of real processes: this test process -> p[0] -> p[1] -> ... -> p[n-1], each a child
// of the one before. They sleep until the fixture kills their process group.
class ProcessChain {
  public:
    explicit ProcessChain(int length) {
        int fds[2];
        if (::pipe(fds) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        // The first child starts its own process group before it writes or forks, so later links
        // inherit the group and one kill reaches them all without touching this test process.
        const pid_t first = ::fork();
        if (first == 0) {
            ::close(fds[0]);
            ::setpgid(0, 0);
            for (int i = 0;; ++i) {
                const pid_t self = ::getpid();
                (void)!::write(fds[1], &self, sizeof self);
                // Each link writes its pid before it forks, which keeps the pipe in chain order.
                // With length 2 the first link writes at i = 0, forks and leaves; its child goes
                // on to i = 1, writes, and leaves without forking. A failed fork returns -1 and
                // also ends the loop, which gives a shorter chain.
                if (i + 1 == length || ::fork() != 0) {
                    break;  // the last link, or a parent that has made its child
                }
            }
            ::close(fds[1]);
            for (;;) {
                ::pause();
            }
        }
        ::close(fds[1]);
        group_ = first;
        pid_t pid;
        // Stops at length pids, or at end of file once every write end is closed, so a chain that
        // came out short does not block the constructor.
        while (static_cast<int>(pids.size()) < length &&
               ::read(fds[0], &pid, sizeof pid) == sizeof pid) {
            pids.push_back(pid);
        }
        ::close(fds[0]);
    }
    ~ProcessChain() {
        // Still -1 when the pipe or the first fork failed. Only the first link is a child of this
        // process, so it is the only one waitpid can reap.
        if (group_ > 0) {
            ::kill(-group_, SIGKILL);
            ::waitpid(group_, nullptr, 0);
        }
    }
    std::vector<pid_t> pids;

  private:
    pid_t group_ = -1;
};

TEST(ParentOf, ReadsTheKernelsProcessTable) {
    ProcessChain chain(2);
    ASSERT_EQ(chain.pids.size(), 2U);
    EXPECT_EQ(parentOf(chain.pids[0]), ::getpid());
    EXPECT_EQ(parentOf(chain.pids[1]), chain.pids[0]);
    EXPECT_EQ(parentOf(::getpid()), ::getppid());
    EXPECT_EQ(parentOf(INT_MAX), std::nullopt);  // above any pid_max
}

TEST(IsTovrin, WalksRealProcessTrees) {
    ProcessChain chain(3);
    ASSERT_EQ(chain.pids.size(), 3U);
    struct Case {
        const char* name;
        pid_t root;
        pid_t pid;
        bool expected;
    };
    // The cases with roots 0 and 1 fix the order of the walk: a pid is compared with the root
    // before a pid below 2 ends it.
    const Case cases[] = {
        {"the root itself", ::getpid(), ::getpid(), true},
        {"its child", ::getpid(), chain.pids[0], true},
        {"its grandchild", ::getpid(), chain.pids[1], true},
        {"a great-grandchild", ::getpid(), chain.pids[2], true},
        {"its parent is not in its tree", ::getpid(), ::getppid(), false},
        {"a chain that reaches launchd elsewhere", chain.pids[1], ::getpid(), false},
        {"an ancestor is not in a descendant's tree", chain.pids[2], chain.pids[0], false},
        {"launchd", ::getpid(), 1, false},
        {"no such process", ::getpid(), INT_MAX, false},
        {"an orphaned monitor (root 1) claims every chain that reaches 1", 1, chain.pids[2], true},
        {"root 1 matches 1 before the below-2 test", 1, 1, true},
        {"root 0 matches 0", 0, 0, true},
    };
    for (const auto& c : cases) {
        processTreeRoot = c.root;
        EXPECT_EQ(isInProcessTree(c.pid), c.expected) << c.name;
    }
}

TEST(IsTovrin, ComparesTheProcessAndAtMost63Ancestors) {
    ProcessChain chain(66);
    ASSERT_EQ(chain.pids.size(), 66U);
    processTreeRoot = chain.pids[0];
    // Compares pids[63], then its ancestors down to pids[0]: 64 comparisons, the last one on the
    // root. From pids[64] the same number ends at pids[1], one short.
    EXPECT_TRUE(isInProcessTree(chain.pids[63]));   // the root is its 63rd ancestor
    EXPECT_FALSE(isInProcessTree(chain.pids[64]));  // the 64th is beyond the walk
    EXPECT_FALSE(isInProcessTree(chain.pids[65]));
}

}  // namespace
}  // namespace tovrin::micwatch
