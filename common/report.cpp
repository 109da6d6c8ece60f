#include "report.h"

#include "write_all.h"

#include <span>
#include <string>

namespace tovrin {

void report(std::string_view tag, std::string_view message) {
    std::string line;
    line.reserve(tag.size() + message.size() + 3);
    line.append(tag).append(": ").append(message).push_back('\n');
    writeAll(2, std::as_bytes(std::span(line)));
}

}  // namespace tovrin
