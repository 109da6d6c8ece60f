/*
 * Pins the exact bytes jsonLine writes for a list of MicApp entries, then parses the line again to
 * show that it is valid JSON. A table covers key order, escaping, UTF-8 and the largest pid; a
 * second test puts each byte value through both text fields and asks only for a line that parses.
 */
#include "mic-watch/json_line.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tovrin::micwatch {
namespace {

TEST(JsonLine, ExactBytes) {
    struct Case {
        const char* name;
        std::vector<MicApp> apps;
        std::string line;
    };
    const Case cases[] = {
        {"empty list", {}, R"({"apps":[]})"},
        {"members in sorted order",
         {{4242, "com.example.browser", true, "Browser"}},
         R"({"apps":[{"bundleId":"com.example.browser","name":"Browser","output":true,"pid":4242}]})"},
        {"empty texts and two entries",
         {{7, "", false, ""}, {8, "a", false, "b"}},
         R"({"apps":[{"bundleId":"","name":"","output":false,"pid":7},{"bundleId":"a","name":"b","output":false,"pid":8}]})"},
        {"solidus, quote and backslash escaped",
         {{1, "a/b", false, "say \"hi\" \\ now"}},
         R"({"apps":[{"bundleId":"a\/b","name":"say \"hi\" \\ now","output":false,"pid":1}]})"},
        {"control characters escaped",
         {{2, "\t\n\r\b\f", false, std::string("\x01\x1f\x7f", 3)}},
         "{\"apps\":[{\"bundleId\":\"\\t\\n\\r\\b\\f\",\"name\":\"\\u0001\\u001f\x7f\",\"output\":"
         "false,\"pid\":2}]}"},
        {"non-ASCII text as UTF-8 bytes",
         {{3, "jp.co.\xE6\x97\xA5\xE6\x9C\xAC", false, "Caf\xC3\xA9 \xF0\x9F\x8E\xA4"}},
         "{\"apps\":[{\"bundleId\":\"jp.co.\xE6\x97\xA5\xE6\x9C\xAC\",\"name\":\"Caf\xC3\xA9 "
         "\xF0\x9F\x8E\xA4\",\"output\":false,\"pid\":3}]}"},
        {"invalid UTF-8 replaced, never passed through",
         {{4,
           std::string("a\xFF"
                       "b",
                       3),
           false, std::string("\xC3(\xED\xA0\x80\xF0\x9F\x8E", 8)}},
         "{\"apps\":[{\"bundleId\":\"a\xEF\xBF\xBD"
         "b\",\"name\":\"\xEF\xBF\xBD("
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\",\"output\":"
         "false,\"pid\":4}]}"},
        {"largest pid",
         {{2147483647, "x", true, "y"}},
         R"({"apps":[{"bundleId":"x","name":"y","output":true,"pid":2147483647}]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string line = jsonLine(c.apps);
        EXPECT_EQ(line, c.line);
        // Every line is valid JSON and reads back to the same fields.
        const auto parsed = nlohmann::json::parse(line, nullptr, false);
        // Parsing without exceptions returns a discarded value on failure, on which at() would
        // throw. The size check after it keeps the index loop inside the parsed array.
        ASSERT_FALSE(parsed.is_discarded());
        ASSERT_EQ(parsed.at("apps").size(), c.apps.size());
        for (std::size_t i = 0; i < c.apps.size(); ++i) {
            // The texts are not compared here: invalid bytes come back as U+FFFD and would differ
            // from the input.
            EXPECT_EQ(parsed["apps"][i]["pid"].get<std::int64_t>(), c.apps[i].pid);
            EXPECT_EQ(parsed["apps"][i]["output"].get<bool>(), c.apps[i].output);
        }
    }
}

TEST(JsonLine, EveryByteValueGivesValidJson) {
    for (int value = 0; value < 256; ++value) {
        const std::string text(1, static_cast<char>(value));
        // The second text puts the byte before an ordinary character and before the closing quote.
        // For 0xC3, which opens a two-byte sequence, neither neighbour may be swallowed; for 0x22,
        // an unescaped quote would end the string early.
        const std::string line = jsonLine({{1, text, false, text + "x" + text}});
        EXPECT_FALSE(nlohmann::json::parse(line, nullptr, false).is_discarded()) << value;
    }
}

}  // namespace
}  // namespace tovrin::micwatch
