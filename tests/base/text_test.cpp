// The shared trim: ASCII and Unicode white space go from both ends, nothing
// else does, and no character is cut apart.
#include "base/text.h"

#include <string>

#include <gtest/gtest.h>

namespace sonarik {
namespace {

TEST(TrimSpace, RemovesAsciiAndUnicodeSpaceFromBothEndsOnly) {
    const std::string nbsp = "\xc2\xa0", nel = "\xc2\x85", lineSep = "\xe2\x80\xa8", enQuad = "\xe2\x80\x80",
                      ideographic = "\xe3\x80\x80", ogham = "\xe1\x9a\x80", e = "\xc3\xa9";
    struct Case {
        std::string in, want;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {" \t\r\n\v\fa b\n", "a b"},
        {nel + lineSep + "x" + enQuad, "x"},
        {nbsp + "1.2.3.4" + ideographic, "1.2.3.4"},
        {ogham + "a" + nbsp + "b" + "\xe2\x81\x9f", "a" + nbsp + "b"},  // inner space stays
        {e, e},                                                       // é is no space
        {"\xe2\x80\x8b" "x", "\xe2\x80\x8b" "x"},                      // zero-width space is not White_Space
        {"x\xa0", "x\xa0"},                                           // a lone continuation byte is no space
        {"   ", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << ::testing::PrintToString(c.in);
}

}  // namespace
}  // namespace sonarik
