// The one exit path. Plain exit() fails both rows: a second exit() from another thread ends the
// process in the middle of the first one's exit handlers, and exit() from an exit handler runs
// the remaining handlers and ends with the second status.
#include "common/process_exit.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace tovrin {
namespace {

void say(const char* text) {
    (void)!::write(2, text, std::strlen(text));
}

struct ExitCase {
    const char* name;
    void (*run)();  // in the child; ends the process
    int status;
    const char* output;
};

const ExitCase exitCases[] = {
    {"a second caller from another thread waits for the exit under way",
     [] {
         std::atexit([] {
             say("exit\n");
             std::thread([] { exitProcess(4); }).detach();
             // Time for the second caller to end the process here if it could; a loaded machine
             // can only hide the fault, not fail a correct exit path.
             std::this_thread::sleep_for(std::chrono::milliseconds(100));
             say("done\n");
         });
         exitProcess(3);
     },
     3, "^exit\ndone\n$"},
    {"an exit handler that calls it again ends the process at once with the first status",
     [] {
         std::atexit([] { say("handler registered first\n"); });
         std::atexit([] {
             say("nested\n");
             exitProcess(4);
             say("not reached\n");
         });
         exitProcess(3);
     },
     3, "^nested\n$"},
};

TEST(ExitProcessDeathTest, EndsTheProcessOnceWithTheFirstStatus) {
    for (const auto& c : exitCases) {
        EXPECT_EXIT(c.run(), ::testing::ExitedWithCode(c.status), c.output) << c.name;
    }
}

}  // namespace
}  // namespace tovrin
