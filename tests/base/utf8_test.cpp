// The shared UTF-8 decoder: the validity scan stops exactly where the first
// invalid sequence starts, and the cut on a boundary never splits a character.
#include "base/utf8.h"

#include <string>

#include <gtest/gtest.h>

namespace sonarik {
namespace {

TEST(ValidUTF8Prefix, StopsAtFirstInvalidSequence) {
    struct Case {
        std::string in;
        size_t want;
    };
    const Case cases[] = {
        {"abc", 3},
        {"ab\xff" "c", 2},
        {"\xC3\xB6\xC3", 2},                 // cut sequence
        {"\xC0\xAF", 0},                     // overlong two-byte form
        {"\xE0\x80\x80", 0},                 // overlong
        {"\xED\xA0\x80", 0},                 // surrogate
        {"\xED\x9F\xBF", 3},                 // U+D7FF, the last before the surrogates
        {"\xF4\x90\x80\x80", 0},             // beyond U+10FFFF
        {"\xF4\x8F\xBF\xBF", 4},             // U+10FFFF
        {"\xF0\x9F\x8E\xB5!", 5},            // a four-byte character
        {"0123456789abcdef\x80", 16},        // past the eight-byte ASCII runs
        {"01234567\xC3\xA9" "89abcdef", 18},
        {"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(ValidUTF8Prefix(c.in), c.want) << ::testing::PrintToString(c.in);
}

TEST(CutUTF8, NeverSplitsACharacter) {
    const std::string e = "\xc3\xa9", euro = "\xe2\x82\xac", clef = "\xf0\x9d\x84\x9e";
    struct Case {
        std::string in;
        size_t max;
        std::string want;
    };
    const Case cases[] = {
        {"short", 10, "short"},
        {"exactly", 7, "exactly"},
        {"abcdef", 3, "abc"},
        {"a" + e + e, 2, "a"},        // cut after the lead byte of é
        {"a" + e + e, 3, "a" + e},    // cut between two characters
        {euro + euro, 5, euro},       // inside the second euro sign
        {clef + "x", 3, ""},          // inside the first four-byte character
        {clef + "x", 4, clef},
        {"ab\x80\x80\x80\x80\x80", 5, "ab\x80\x80\x80"},  // stray continuation bytes: a plain cut
    };
    for (const auto& c : cases) EXPECT_EQ(CutUTF8(c.in, c.max), c.want) << c.in << " / " << c.max;
}

}  // namespace
}  // namespace sonarik
