// Percent-encoding: which bytes stay, how a blank is written in each of the
// two encodings, and decoding that keeps a malformed escape as text.
#include "base/percent.h"

#include <string>

#include <gtest/gtest.h>

namespace sonarik {
namespace {

TEST(Percent, EncodesAllButUnreservedAndKeptDecodesBack) {
    struct Case {
        std::string text;
        std::string_view keep;
        Blank blank;
        std::string encoded;
    };
    const Case cases[] = {
        {"AZaz09-._~", "", Blank::kPercent, "AZaz09-._~"},
        {"a b&c=d/\xc3\xa9", "", Blank::kPlus, "a+b%26c%3Dd%2F%C3%A9"},
        {"a+b & c", "", Blank::kPercent, "a%2Bb%20%26%20c"},  // a plus sign never reads back as a blank
        {"a+b c", "", Blank::kPlus, "a%2Bb+c"},
        {"/a b/c:d@e;f", "/:@;", Blank::kPercent, "/a%20b/c:d@e;f"},
        {"\x01\x7f\xff", "", Blank::kPercent, "%01%7F%FF"},
        {std::string("\0", 1), "", Blank::kPercent, "%00"},
        {"", "", Blank::kPlus, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PercentEncode(c.text, c.keep, c.blank), c.encoded) << c.text;
        EXPECT_EQ(PercentDecode(c.encoded, c.blank), c.text) << c.encoded;
    }
    struct Decoding {
        std::string in;
        Blank blank;
        std::string want;
    };
    const Decoding decodings[] = {
        {"%4a%4A", Blank::kPercent, "JJ"},
        {"a+b", Blank::kPercent, "a+b"},
        {"100%", Blank::kPlus, "100%"},
        {"%4", Blank::kPlus, "%4"},
        {"%zz%2", Blank::kPlus, "%zz%2"},
        {"%%41", Blank::kPlus, "%A"},
    };
    for (const Decoding& d : decodings) EXPECT_EQ(PercentDecode(d.in, d.blank), d.want) << d.in;
}

}  // namespace
}  // namespace sonarik
