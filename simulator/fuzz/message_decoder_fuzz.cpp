// libFuzzer target: the daemon's message decoder fed arbitrary bytes, in arbitrary chunks, as
// a hostile or broken client would send them. It must never crash, never read out of bounds,
// never hand out a message whose header is not a JSON object, and once it has said malformed it
// must keep saying so.
#include "wire/message.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    wire::Decoder decoder;
    std::size_t offset = 0;
    bool broken = false;
    // The first byte picks the chunk size, so the fuzzer explores split messages too.
    const std::size_t chunk = size == 0 ? 1 : (data[0] % 64) + 1;
    while (offset < size) {
        const std::size_t take = std::min(chunk, size - offset);
        decoder.feed(reinterpret_cast<const char*>(data) + offset, take);
        offset += take;
        wire::Message message;
        for (;;) {
            const auto result = decoder.next(message);
            if (result == wire::Decoder::Result::needMore) {
                break;
            }
            if (result == wire::Decoder::Result::malformed) {
                broken = true;
                break;
            }
            if (broken || !message.header.is_object()) {
                std::abort();
            }
            // A decoded message encodes back to bytes that decode to the same message.
            wire::Decoder again;
            again.feed(wire::encode(message));
            wire::Message copy;
            if (again.next(copy) != wire::Decoder::Result::message ||
                copy.header != message.header || copy.body != message.body) {
                std::abort();
            }
        }
    }
    return 0;
}
