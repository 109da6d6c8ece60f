// Writes one frame per argument to standard output through the capture tool's own frame writer,
// with a payload of that many bytes, so that the host library's tests read exactly what the tool
// would write at the edge of the largest frame.
#include "audio-tap/contract/frame_stream.h"

#include <cstddef>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::vector<std::byte> payload(std::stoull(argv[i]));
        for (std::size_t at = 0; at < payload.size(); ++at) {
            payload[at] = static_cast<std::byte>(at * 7 + 3);
        }
        tovrin::audiotap::writeFrame(static_cast<double>(i), payload);
    }
    return 0;
}
