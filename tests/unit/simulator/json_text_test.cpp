// JSON text from clients and files: its depth is measured before the parser, whose recursion a
// deep enough text would overflow, runs; the decoder refuses such a header and says why.
#include "wire/limits.h"
#include "wire/message.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using wire::limits::maxJsonDepth;

// The innermost pair holds nothing, so with matching brackets any depth from 1 up gives valid
// JSON: nested(3) is "[[[]]]". The parse and decoder cases rely on this, since depth is then the
// one reason such a text can be refused.
std::string nested(std::size_t depth, char open = '[', char close = ']') {
    return std::string(depth, open) + std::string(depth, close);
}

// `name` becomes the suffix of the test's name, so it must be unique in its suite and hold only
// letters, digits and underscores, as GoogleTest requires.
struct DepthCase {
    const char* name;
    std::string text;
    std::size_t depth;
};

class JsonDepthTest : public testing::TestWithParam<DepthCase> {};

TEST_P(JsonDepthTest, CountsOnlyBracketsOutsideStrings) {
    EXPECT_EQ(wire::jsonDepth(GetParam().text), GetParam().depth);
}

// In "mixed" the object, its array, the object inside and the array inside that make 4; the
// sibling "c" closes at 2. After an escaped quote the string goes on, so its three brackets are
// text. After an escaped backslash the next quote does close it, so [[1]] adds two levels to the
// object's one.
INSTANTIATE_TEST_SUITE_P(
    Texts, JsonDepthTest,
    testing::Values(DepthCase{"scalar", "42", 0}, DepthCase{"empty_object", "{}", 1},
                    DepthCase{"mixed", R"({"a":[{"b":[1]}],"c":{}})", 4},
                    DepthCase{"siblings_do_not_add", "[[],[],[[]]]", 3},
                    DepthCase{"brackets_in_a_string", R"({"a":"[[[{{{"})", 1},
                    DepthCase{"escaped_quote_keeps_the_string_open", R"({"a":"\"[[[","b":1})", 1},
                    DepthCase{"escaped_backslash_closes_the_string", R"({"a":"\\","b":[[1]]})", 3},
                    DepthCase{"closers_first_do_not_go_below_zero", "]]]][[", 2}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// The result for a text past the bound is the bound plus one, not the true depth: 11 here, for
// 100000 levels. Callers can learn from it only that the bound was passed.
TEST(JsonDepth, StopsCountingPastTheBound) {
    EXPECT_EQ(wire::jsonDepth(nested(100000), 10), 11u);
}

struct ParseCase {
    const char* name;
    std::string text;
    bool parses;
    const char* error;  // a part of the error when it does not
};

class ParseJsonTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseJsonTest, RefusesWithAReason) {
    const auto& c = GetParam();
    nlohmann::json value;
    std::string error;
    EXPECT_EQ(wire::parseJson(c.text, value, error), c.parses) << error;
    if (!c.parses) {
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

// The expected errors spell out 64, so a change of maxJsonDepth must be made in these strings too.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseJsonTest,
    testing::Values(ParseCase{"at_the_bound", nested(maxJsonDepth), true, ""},
                    ParseCase{"objects_at_the_bound",
                              [] {
                                  std::string text;
                                  for (std::size_t i = 0; i < maxJsonDepth; ++i) {
                                      // Each object is the value of the one before, and the scalar
                                      // at the centre adds no level: two rounds would give
                                      // {"a":{"a":1}}, depth 2.
                                      text += R"({"a":)";
                                  }
                                  return text + "1" + std::string(maxJsonDepth, '}');
                              }(),
                              true, ""},
                    ParseCase{"one_past_the_bound", nested(maxJsonDepth + 1), false,
                              "nested deeper than 64 levels"},
                    // What a hostile client sent: deep enough to overflow the parser's recursion.
                    ParseCase{"eighty_seven_thousand_levels", nested(87000), false,
                              "nested deeper than 64 levels"},
                    ParseCase{"not_json", "{not json", false, "not valid JSON at line 1, column "},
                    ParseCase{"cut_short", R"({"a": [1, 2)", false, "not valid JSON at line 1"},
                    ParseCase{"invalid_utf8", "\"\xFF\xFE\"", false, "not valid JSON"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// One message on the wire with `header` as it is, which need not be JSON the encoder would write.
std::string frame(const std::string& header) {
    std::string out;
    // The first length counts the four bytes of the second as well as the header: a header of 10
    // bytes is preceded by 14 and then 10.
    for (const auto value : {static_cast<std::uint32_t>(4 + header.size()),
                             static_cast<std::uint32_t>(header.size())}) {
        for (int i = 0; i < 4; ++i) {
            // Lowest byte first, whatever the host's byte order: 300 goes out as 2C 01 00 00.
            out += static_cast<char>((value >> (8 * i)) & 0xFF);
        }
    }
    return out + header;
}

TEST(Decoder, RefusesAHeaderNestedPastTheBoundAndSaysSo) {
    // {"id":1,"op":"x","args":[[...]]}: the header object is the first level.
    auto header = [](std::size_t depth) {
        // The depth must be at least 2 here; at 1 "args" would have no value and the header would
        // not be JSON.
        return R"({"id":1,"op":"x","args":)" + nested(depth - 1) + "}";
    };
    wire::Decoder fits;
    fits.feed(frame(header(maxJsonDepth)));
    wire::Message message;
    EXPECT_EQ(fits.next(message), wire::Decoder::Result::message);

    for (const std::size_t depth : {maxJsonDepth + 1, std::size_t{87000}}) {
        wire::Decoder deep;
        deep.feed(frame(header(depth)));
        EXPECT_EQ(deep.next(message), wire::Decoder::Result::malformed) << depth;
        EXPECT_NE(deep.error().find("nested deeper than 64 levels"), std::string::npos)
            << deep.error();
    }
}

TEST(Decoder, SaysWhyALengthIsRefused) {
    wire::Decoder decoder;
    // The explicit size keeps the zero bytes, at the first of which a plain literal would end.
    // Read lowest byte first, the lengths are 4294967280 and 4; no header follows, so the refusal
    // has to come from the lengths alone.
    decoder.feed(std::string("\xF0\xFF\xFF\xFF\x04\x00\x00\x00", 8));
    wire::Message message;
    EXPECT_EQ(decoder.next(message), wire::Decoder::Result::malformed);
    EXPECT_NE(decoder.error().find("over the limit of 4194304"), std::string::npos)
        << decoder.error();
}

}  // namespace
