// Standard output as the host gives it to the tool: a pipe, emptied as fast as it fills by a
// reader thread, for the length of one benchmark.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>
#include <vector>

namespace tovrin_bench {

class DrainedStandardOutput {
  public:
    DrainedStandardOutput() {
        if (::pipe2(fds_, O_CLOEXEC) != 0) {
            std::abort();
        }
        ::fcntl(fds_[1], F_SETPIPE_SZ, 1 << 20);
        saved_ = ::dup(1);
        ::dup2(fds_[1], 1);
        reader_ = std::thread([this] {
            std::vector<char> buffer(1 << 20);
            while (::read(fds_[0], buffer.data(), buffer.size()) > 0) {
            }
        });
    }
    ~DrainedStandardOutput() {
        ::dup2(saved_, 1);
        ::close(saved_);
        ::close(fds_[1]);
        reader_.join();
        ::close(fds_[0]);
    }

  private:
    int fds_[2]{};
    int saved_ = -1;
    std::thread reader_;
};

}  // namespace tovrin_bench
