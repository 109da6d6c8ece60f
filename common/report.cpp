/*
 * Hands three pieces to writeLineOrExit, which adds the line feed.
 */
#include "report.h"

#include "write_all.h"

namespace tovrin {

void report(std::string_view tag, std::string_view message) {
    writeLineOrExit(2, {tag, ": ", message});
}

}  // namespace tovrin
