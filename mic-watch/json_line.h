// The monitor's wire format: one JSON object per line, {"apps":[...]}, written exactly as the
// platform's JSON writer writes it with sorted keys: no whitespace, members of each app in the
// order bundleId, name, output, pid, the solidus escaped, other characters outside ASCII as
// their UTF-8 bytes.
#pragma once

#include "mic_app.h"

#include <string>
#include <string_view>
#include <vector>

namespace tovrin::micwatch {

// The line for `apps`, without its line feed.
std::string jsonLine(const std::vector<MicApp>& apps);

// Appends `text` as a JSON string. Bytes that are not valid UTF-8 become U+FFFD, so that every
// line stays valid JSON whatever a process reports as its name.
void appendJsonString(std::string& out, std::string_view text);

}  // namespace tovrin::micwatch
