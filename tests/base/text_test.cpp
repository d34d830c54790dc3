#include "base/text.h"

#include <string>

#include <gtest/gtest.h>

namespace sonarik {
namespace {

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
