/*
 * Builds the JSON text by hand in one string: jsonLine writes the fixed keys and punctuation, and
 * appendJsonString quotes and escapes the two text fields. The line feed is left to the caller,
 * which passes the result to writeLineOrExit.
 */
#include "json_line.h"

#include "common/utf8.h"

#include <cstdint>

namespace tovrin::micwatch {

void appendJsonString(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The helper may take several bytes at once and returns how many, so the continue must
        // skip the ++i below, which would drop a byte.
        if (c >= 0x80) {
            i += appendUtf8Sequence(out, text, i);
            continue;
        }
        switch (c) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '/':
                out.append("\\/");
                break;
            case '\b':
                out.append("\\b");
                break;
            case '\f':
                out.append("\\f");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\t':
                out.append("\\t");
                break;
            default:
                if (c < 0x20) {
                    out.append("\\u00");
                    out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 0x0F]);
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
        ++i;
    }
    out.push_back('"');
}

std::string jsonLine(const std::vector<MicApp>& apps) {
    std::string line = "{\"apps\":[";
    // Puts commas between entries only; an empty list gives {"apps":[]}.
    bool first = true;
    for (const MicApp& app : apps) {
        if (!first) {
            line.push_back(',');
        }
        first = false;
        // The sorted key order is fixed by these appends alone, so a new key must be inserted at
        // its alphabetical place.
        line.append("{\"bundleId\":");
        appendJsonString(line, app.bundleId);
        line.append(",\"name\":");
        appendJsonString(line, app.name);
        line.append(app.output ? ",\"output\":true" : ",\"output\":false");
        line.append(",\"pid\":");
        line.append(std::to_string(static_cast<std::int64_t>(app.pid)));
        line.push_back('}');
    }
    line.append("]}");
    return line;
}

}  // namespace tovrin::micwatch
