#include "host_time.h"

namespace tovrin {

const darwin::MachTimebaseInfo& hostTimebase() {
    // A function-local static is the one-time initialiser: C++ guarantees that exactly one
    // thread runs it and that the others wait for it.
    static const darwin::MachTimebaseInfo timebase = [] {
        darwin::MachTimebaseInfo info;  // all zero until the system fills it
        darwin::machTimebaseInfo(&info);
        return info;
    }();
    return timebase;
}

}  // namespace tovrin
