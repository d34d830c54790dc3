// The collector's small text functions: chunked decoding, snippets, integers,
// tag stripping, quoting, forwarded-for addresses and audio_info.
#include <string>

#include <gtest/gtest.h>

#include "collect/icecast.h"
#include "collect/shoutcast.h"
#include "collect/text.h"

namespace sonarik::collect {
namespace {

// A bad size line is treated by its position. Before any data the input comes back unchanged,
// which saves a plain body sent under a chunked header; after data, decoding stops and keeps what
// it has. Sizes are hexadecimal, so "10" announces 16 bytes and the 5 that follow are taken.
// 8000000000000000 is one more than int64 holds and counts as a bad size.
TEST(Dechunk, DecodesLeniently) {
    struct Case {
        std::string name, in, want;
    };
    const Case cases[] = {
        {"chunks with an extension and a last chunk", "4\r\nabcd\r\n3;ext=1\r\nefg\r\n0\r\n\r\n", "abcdefg"},
        {"bare LF line ends", "4\nabcd\n3\nefg\n0\n\n", "abcdefg"},
        {"upper-case hex and blanks around the size", " A \r\n0123456789\r\n0\r\n", "0123456789"},
        {"blank before the extension", "3 ;x\r\nabc\r\n0\r\n", "abc"},
        {"plus sign", "+3\r\nabc\r\n0\r\n", "abc"},
        {"first line not hexadecimal: unchanged", "<html>\r\nhello\r\n", "<html>\r\nhello\r\n"},
        {"announced larger than what follows", "10\r\nshort", "short"},
        {"garbage after a chunk ends the decoding", "3\r\nabc\r\nzz\r\nmore", "abc"},
        {"minus sign before any data: unchanged", "-3\r\nabc\r\n", "-3\r\nabc\r\n"},
        {"minus sign after data ends the decoding", "3\r\nabc\r\n-1\r\nxyz\r\n", "abc"},
        {"size beyond int64: unchanged", "8000000000000000\r\nabc", "8000000000000000\r\nabc"},
        {"largest int64 size takes what is there", "7fffffffffffffff\r\nabc", "abc"},
        {"zero chunk first gives nothing", "0\r\n\r\nignored", ""},
        {"no line end at all gives nothing", "abc", ""},
        {"empty input", "", ""},
        {"size line right after data without a line end", "3\r\nabc4\r\ndefg\r\n0\r\n", "abcdefg"},
        {"0x prefix is not hexadecimal", "0x3\r\nabc\r\n", "0x3\r\nabc\r\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(dechunk(c.in), c.want) << c.name;
}

// The text is cut to n bytes first and cleaned afterwards. With n = 3, "ab" plus a two-byte letter
// loses the letter's second byte, and the lone first byte becomes U+FFFD. That mark takes three
// bytes, so a result can be longer than n.
TEST(Snippet, MakesOneReadableLine) {
    struct Case {
        std::string name, in;
        size_t n;
        std::string want;
    };
    // Some literals are split, as in "\x01" "b", because a hex escape would otherwise take the b
    // as another digit. The text with a NUL inside needs its length of 7 given, or it would end at
    // the NUL.
    const Case cases[] = {
        {"tab, LF and CR become blanks", "a\tb\nc\rd", 300, "a b c d"},
        {"other control characters become dots", std::string("a\x01" "b\x1f" "c\0d", 7), 300, "a.b.c.d"},
        {"invalid UTF-8 becomes U+FFFD per byte", "a\xff\xfe" "b", 300, "a\xEF\xBF\xBD\xEF\xBF\xBD" "b"},
        {"valid UTF-8 is kept", "Mot\xC3\xB6rhead", 300, "Mot\xC3\xB6rhead"},
        {"a sequence cut by n is replaced", "ab\xC3\xB6", 3, "ab\xEF\xBF\xBD"},
        {"shorter than n", "abc", 300, "abc"},
        {"DEL is kept", "a\x7f", 300, "a\x7f"},
    };
    for (const Case& c : cases) EXPECT_EQ(snippet(c.in, c.n), c.want) << c.name;

    std::string big(1000, 'x');
    EXPECT_EQ(snippet(big, 300).size(), 300u);
}

// The whole trimmed text must be one decimal number, otherwise the result is 0: "12abc" does not
// give 12. A value past the int64 range gives 0 too and is not clamped, while both ends of the
// range are still read.
TEST(Atoi, ReadsTrimmedDecimalOrZero) {
    struct Case {
        std::string in;
        int64_t want;
    };
    const Case cases[] = {
        {"128", 128},         {" 42 \n", 42},    {"-7", -7},        {"+9", 9},
        {"", 0},              {"abc", 0},        {"12abc", 0},      {"1 2", 0},
        {"0x10", 0},          {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", 0}, {"-", 0},    {"3.5", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(atoi(c.in), c.want) << "input " << quote(c.in);
}

// Everything from "<" to the next ">" goes, and an unclosed tag swallows the rest of the text. A
// ">" outside a tag is dropped as well, which leaves two blanks in "a  b". The result is trimmed
// last, as "unclosed" shows.
TEST(StripTags, KeepsTextOutsideTags) {
    struct Case {
        std::string in, want;
    };
    const Case cases[] = {
        {"<HTML><meta http-equiv=\"Pragma\" content=\"no-cache\"></head><body>12,1,40,100,9,128,A, B</body></html>",
         "12,1,40,100,9,128,A, B"},
        {"  plain text \n", "plain text"},
        {"<b>bold</b> and <i>more", "bold and more"},
        {"unclosed <tag and text", "unclosed"},
        {"a > b", "a  b"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(stripTags(c.in), c.want) << "input " << quote(c.in);
}

// Control characters without a short escape and bytes that are not valid UTF-8 are written as \x
// and two digits, while valid UTF-8 letters stay readable.
TEST(Quote, EscapesLikeMessagesShowText) {
    struct Case {
        std::string in, want;
    };
    const Case cases[] = {
        {"Icecast", "\"Icecast\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"tab\there\n", "\"tab\\there\\n\""},
        {std::string("\x01\x7f", 2), "\"\\x01\\x7f\""},
        {"\xff", "\"\\xff\""},
        {"M\xC3\xB6", "\"M\xC3\xB6\""},
        {"", "\"\""},
    };
    for (const Case& c : cases) EXPECT_EQ(quote(c.in), c.want);
}

TEST(ClientIP, TakesFirstForwardedAddressElseHostname) {
    struct Case {
        std::string xff, fallback, want;
    };
    const Case cases[] = {
        {"192.0.2.1, 10.0.0.1", "203.0.113.9", "192.0.2.1"},
        {"", "203.0.113.9", "203.0.113.9"},
        {"   ", "203.0.113.9", "203.0.113.9"},
        {" 192.0.2.7 ", "203.0.113.9", "192.0.2.7"},
        {", 10.0.0.1", "203.0.113.9", "203.0.113.9"},
        {"2001:db8::1,192.0.2.1", "h", "2001:db8::1"},
    };
    for (const Case& c : cases) EXPECT_EQ(clientIP(c.xff, c.fallback), c.want) << "xff " << quote(c.xff);
}

// The first item named bitrate or ice-bitrate decides, in any letter case and with blanks around
// name and value. So " BitRate = 96 " wins over a later 128, and "bitrate=abc" gives 0 although a
// readable ice-bitrate follows.
TEST(BitrateFromAudioInfo, FindsBitrateItem) {
    struct Case {
        std::string in;
        int64_t want;
    };
    const Case cases[] = {
        {"channels=2;samplerate=44100;bitrate=128", 128},
        {"ice-samplerate=44100;ice-bitrate=64;ice-channels=1", 64},
        {" BitRate = 96 ;bitrate=128", 96},
        {"ice-samplerate=44100;ice-channels=1;ice-quality=0.00", 0},
        {"bitrate", 0},
        {"bitrate=abc;ice-bitrate=64", 0},
        {"", 0},
        {"x=1;;bitrate=32;", 32},
    };
    for (const Case& c : cases) EXPECT_EQ(bitrateFromAudioInfo(c.in), c.want) << "input " << quote(c.in);
}

// The text is decoded in one pass, so output is never read again: "&amp;#8211;" gives "&#8211;"
// and not a dash. A reference with a wrong digit or without its semicolon stays as written. One
// that is well formed but names no character becomes a single U+FFFD, even when its number is far
// too large, as with twenty nines.
TEST(DecodeCharRefs, NumericAndPredefinedReferencesOnceOtherAmpersandsStay) {
    struct Case {
        std::string in, want;
    };
    const Case cases[] = {
        {"Bj\xC3\xB6rk &#8211; J\xC3\xB3ga", "Bj\xC3\xB6rk \xE2\x80\x93 J\xC3\xB3ga"},
        {"&#xDC;n&#xEF;c&#xF8;d&#xE9;", "\xC3\x9Cn\xC3\xAF" "c\xC3\xB8" "d\xC3\xA9"},
        {"&#x1F3B5;", "\xF0\x9F\x8E\xB5"},
        {"&amp; &lt;b&gt; &quot;q&quot; &apos;a&apos;", "& <b> \"q\" 'a'"},
        {"&amp;#8211;", "&#8211;"},       // once: a decoded ampersand starts nothing
        {"&amp;amp;", "&amp;"},
        {"Rock & Roll", "Rock & Roll"},   // a bare ampersand is text
        {"&nbsp;&copy;", "&nbsp;&copy;"}, // HTML names are not XML's
        {"&#;&#x;&#12a;&#8211", "&#;&#x;&#12a;&#8211"},
        // References to no character: a control character goes, anything else is U+FFFD.
        {"a&#0;b&#x1F;c", "abc"},
        {"&#xD800;&#xDFFF;&#xFFFE;&#x110000;&#99999999999999999999;",
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"&#9;&#10;&#x10FFFF;", "\t\n\xF4\x8F\xBF\xBF"},  // characters XML allows stay
        {"&#X41;", "&#X41;"},             // XML writes the x in lower case
        {"&", "&"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(decodeCharRefs(c.in), c.want) << "input " << quote(c.in);
}

}  // namespace
}  // namespace sonarik::collect
