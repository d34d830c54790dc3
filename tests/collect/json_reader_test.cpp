// Reading servers' JSON answers: broken text inside strings is repaired so
// that the answer reads, clean answers are read as they are, and what is not
// JSON fails with simdjson's own complaint.
#include <string>

#include <gtest/gtest.h>

#include "collect/json_reader.h"

namespace sonarik::collect::json {
namespace {

// Repair works inside strings only. Structure and blanks between tokens pass through unchanged, so
// text that is not JSON stays recognisable as such.
TEST(RepairJSON, RepairsStringsAndLeavesTheStructure) {
    using namespace std::string_literals;
    const std::string r = "\xEF\xBF\xBD";  // U+FFFD
    struct Case {
        std::string name, in, want;
    };
    // Each of the three bad bytes FF C0 AF becomes its own U+FFFD. The case with a NUL needs the s
    // suffix, because a plain literal would end at that byte.
    const Case cases[] = {
        {"bytes that are not UTF-8", "{\"t\":\"a\xff\xC0\xAF\"}", "{\"t\":\"a" + r + r + r + "\"}"},
        {"raw control characters in a string dropped", "{\"t\":\"a\x01\0b\x7F\"}"s, "{\"t\":\"ab\"}"},
        {"raw tab in a string escaped", "{\"t\":\"a\tb\"}", "{\"t\":\"a\\tb\"}"},
        {"raw line breaks in a string dropped", "{\"t\":\"a\r\nb\"}", "{\"t\":\"ab\"}"},
        {"line breaks and tabs between tokens kept", "{\n\t\"t\" :\r\n\"x\"\n}", "{\n\t\"t\" :\r\n\"x\"\n}"},
        {"lone high surrogate", "[\"\\uD800x\"]", "[\"\\uFFFDx\"]"},
        {"lone low surrogate", "[\"\\udc00\"]", "[\"\\uFFFD\"]"},
        {"high surrogate before another high one", "[\"\\uD800\\uD801\\uDC00\"]", "[\"\\uFFFD\\uD801\\uDC00\"]"},
        {"surrogate pair kept", "[\"\\uD83C\\uDFB5\"]", "[\"\\uD83C\\uDFB5\"]"},
        {"escapes kept", "[\"\\\" \\\\ \\/ \\b \\f \\n \\r \\t \\u0041 \\u0000\"]",
         "[\"\\\" \\\\ \\/ \\b \\f \\n \\r \\t \\u0041 \\u0000\"]"},
        {"backslash that escapes nothing is text", "[\"a\\qb\\u12\"]", "[\"a\\\\qb\\\\u12\"]"},
        {"backslash at the end", "[\"a\\", "[\"a\\\\"},
    };
    for (const Case& c : cases) {
        // New for each case, so no result can rest on the text of the one before.
        std::string storage;
        EXPECT_EQ(repairJSON(c.in, storage), c.want) << c.name;
    }
}

TEST(ParseServerJSON, ReadsRepairedAnswersAndRefusesWhatIsNotJSON) {
    // simdjson's elements point into the parser, so the title must be checked before the loop
    // below parses with it again.
    simdjson::dom::parser parser;
    // The byte E9 and the lone surrogate each become U+FFFD, the raw tab is escaped and reads back
    // as a tab, and the 01 disappears.
    auto repaired = parseServerJSON(parser, "{\"title\":\"Caf\xe9\t\\uDC00\x01\"}");
    ASSERT_TRUE(repaired) << repaired.error().message();
    std::string_view title;
    ASSERT_EQ((*repaired)["title"].get_string().get(title), simdjson::SUCCESS);
    EXPECT_EQ(title, "Caf\xEF\xBF\xBD\t\xEF\xBF\xBD");

    struct Case {
        std::string name, in, message;
    };
    // Only the HTML case pins simdjson's whole message; for the others the prefix is enough.
    const Case cases[] = {
        {"HTML", "<html>\xff</html>", "json: The JSON document has an improper structure"},
        {"cut short", "{\"title\":\"a\xff", "json: "},
        {"empty", "", "json: "},
    };
    for (const Case& c : cases) {
        auto r = parseServerJSON(parser, c.in);
        ASSERT_FALSE(r) << c.name;
        EXPECT_TRUE(r.error().message().starts_with(c.message)) << c.name << ": " << r.error().message();
    }
}

}  // namespace
}  // namespace sonarik::collect::json
