// The shared UTF-8 decoder: the validity scan stops exactly where the first
// invalid sequence starts, the repair replaces and drops what it must and
// nothing else (its fast scan agrees with a character-by-character one), and
// the cut on a boundary never splits a character.
#include "base/utf8.h"

#include <random>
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

TEST(RepairUTF8, ReplacesIllFormedSequencesAndDropsControlCharacters) {
    using namespace std::string_literals;
    const std::string r = "\xEF\xBF\xBD";  // U+FFFD
    const std::string pad(20, 'p');        // past the sixteen-byte blocks of the fast scan
    struct Case {
        std::string name, in, keep, drop;  // the repair keeping line breaks, and dropping them
    };
    const Case cases[] = {
        {"stray byte", "ab\xff" "c", "ab" + r + "c", "ab" + r + "c"},
        {"stray continuation bytes, one each", "\x80\xBF", r + r, r + r},
        {"Latin-1 letter", "Caf\xe9!", "Caf" + r + "!", "Caf" + r + "!"},
        {"overlong two-byte form", "\xC0\xAF", r + r, r + r},
        {"overlong three-byte form: the lead alone is the maximal subpart", "\xE0\x80\xAF", r + r + r, r + r + r},
        {"surrogate", "\xED\xA0\x80", r + r + r, r + r + r},
        {"past U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r, r + r + r + r},
        {"never a lead byte", "\xF5\x80", r + r, r + r},
        {"noncharacters XML refuses; the others stay", "\xEF\xBF\xBE\xEF\xBF\xBFx\xEF\xB7\x90",
         r + r + "x\xEF\xB7\x90", r + r + "x\xEF\xB7\x90"},
        {"three-byte sequence cut at the end", "ab\xE2\x82", "ab" + r, "ab" + r},
        {"four-byte sequence cut before ASCII", "\xF0\x9F\x8Ex", r + "x", r + "x"},
        {"NUL", "a\0b"s, "ab", "ab"},
        {"C0, DEL and C1 control characters", "a\x01\x1B\x7F\xC2\x80\xC2\x9F" "b", "ab", "ab"},
        {"tab always kept", "a\tb", "a\tb", "a\tb"},
        {"line breaks kept or dropped", "a\r\nb\n", "a\r\nb\n", "ab"},
        {"characters around the controls kept", "\xC2\xA0\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5\xF4\x8F\xBF\xBF",
         "\xC2\xA0\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5\xF4\x8F\xBF\xBF",
         "\xC2\xA0\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5\xF4\x8F\xBF\xBF"},
        {"faults among long clean runs", pad + "\xff" + pad + "\x01" + pad + "\xC3", pad + r + pad + pad + r,
         pad + r + pad + pad + r},
        {"only faults", "\xff\x00\xfe"s, r + r, r + r},
        {"empty", "", "", ""},
    };
    for (const Case& c : cases) {
        std::string storage;
        EXPECT_EQ(RepairUTF8(c.in, LineBreaks::Keep, storage), c.keep) << c.name;
        EXPECT_EQ(RepairUTF8(c.in, LineBreaks::Drop, storage), c.drop) << c.name;
        std::string inPlace = c.in;
        RepairUTF8(inPlace, LineBreaks::Keep);
        EXPECT_EQ(inPlace, c.keep) << c.name;
    }
}

TEST(RepairUTF8, CleanTextIsReturnedWithoutCopy) {
    const std::string clean = std::string(1000, 'a') + "\xC3\xA9\t\n" + std::string(1000, 'b');
    std::string storage;
    std::string_view out = RepairUTF8(clean, LineBreaks::Keep, storage);
    EXPECT_EQ(out.data(), clean.data());
    EXPECT_EQ(out.size(), clean.size());
    EXPECT_TRUE(storage.empty());
    EXPECT_EQ(CleanUTF8Prefix(clean, LineBreaks::Keep), clean.size());
    EXPECT_EQ(CleanUTF8Prefix(clean, LineBreaks::Drop), 1003u);  // stops at the LF
}

// The fast scan against the plain definition, over random bytes weighted
// towards ASCII runs with the odd fault, where the blocks of the fast path
// begin and end at every offset.
TEST(RepairUTF8, FastScanAgreesWithCharacterByCharacterScan) {
    auto slowPrefix = [](std::string_view s, LineBreaks lines) {
        size_t i = 0;
        while (i < s.size()) {
            char32_t c;
            size_t n = DecodeUTF8(s, i, c);
            bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
            bool kept = c == '\t' || (lines == LineBreaks::Keep && (c == '\n' || c == '\r'));
            if (n == 0 || (control && !kept) || c == 0xFFFE || c == 0xFFFF) break;
            i += n;
        }
        return i;
    };
    std::mt19937 rng(20270103);
    const char* const pieces[] = {
        "a", "b", " ", "\n", "\r", "\t", "\x01", "\x7F", "\xC3\xA9", "\xC2\x85", "\xE2\x82\xAC",
        "\xF0\x9F\x8E\xB5", "\xEF\xBF\xBF", "\xff", "\xE2\x82", "\xED\xA0\x80",
    };
    for (int round = 0; round < 20000; ++round) {
        std::string s;
        size_t len = rng() % 64;
        while (s.size() < len) s += rng() % 4 != 0 ? "x" : pieces[rng() % std::size(pieces)];
        for (LineBreaks lines : {LineBreaks::Keep, LineBreaks::Drop}) {
            ASSERT_EQ(CleanUTF8Prefix(s, lines), slowPrefix(s, lines)) << ::testing::PrintToString(s);
            std::string storage;
            std::string out(RepairUTF8(s, lines, storage));
            ASSERT_EQ(CleanUTF8Prefix(out, lines), out.size()) << ::testing::PrintToString(s);
            ASSERT_EQ(ValidUTF8Prefix(out), out.size()) << ::testing::PrintToString(s);
            std::string again;
            ASSERT_EQ(RepairUTF8(out, lines, again), out) << ::testing::PrintToString(s);
        }
    }
}

}  // namespace
}  // namespace sonarik
