// Candidate addresses of a template, and gzip decompression of one or more
// members within the output cap.
#include "geo/download.h"

#include <gtest/gtest.h>

#include "geo/test_util.h"

namespace sonarik::geo {
namespace {

TEST(Download, CandidatesAreThisMonthThenThePreviousOne) {
    struct Case {
        std::string tmpl;
        CivilTime now;
        std::vector<std::string> want;
    };
    const std::string t = "https://h/free/dbip-city-lite-{YYYY}-{MM}.csv.gz";
    // Only year and month count, so 31 March gives February even though February has no 31st day.
    // January goes back to December of the year before. A year below 1000 is padded to four
    // digits, and every occurrence of a placeholder is replaced. A template without placeholders
    // gives one address, not the same one twice, and {yyyy} or {M} stay as they are.
    const Case cases[] = {
        {t, {2025, 3, 2}, {"https://h/free/dbip-city-lite-2025-03.csv.gz", "https://h/free/dbip-city-lite-2025-02.csv.gz"}},
        {t, {2025, 1, 10}, {"https://h/free/dbip-city-lite-2025-01.csv.gz", "https://h/free/dbip-city-lite-2024-12.csv.gz"}},
        {t, {2025, 3, 31}, {"https://h/free/dbip-city-lite-2025-03.csv.gz", "https://h/free/dbip-city-lite-2025-02.csv.gz"}},
        {t, {2025, 12, 31}, {"https://h/free/dbip-city-lite-2025-12.csv.gz", "https://h/free/dbip-city-lite-2025-11.csv.gz"}},
        {"https://h/{MM}/only", {2025, 1, 1}, {"https://h/01/only", "https://h/12/only"}},
        {"https://h/{YYYY}/{YYYY}{MM}", {987, 7, 4}, {"https://h/0987/098707", "https://h/0987/098706"}},
        {"https://h/fixed.csv", {2025, 3, 2}, {"https://h/fixed.csv"}},
        {"https://h/{yyyy}-{M}.csv", {2025, 3, 2}, {"https://h/{yyyy}-{M}.csv"}},
    };
    for (const auto& c : cases) EXPECT_EQ(candidateURLs(c.tmpl, c.now), c.want) << c.tmpl;
}

// Either placeholder alone is enough; shorter forms such as {YY} do not count.
TEST(Download, PlaceholderIsYearOrMonth) {
    EXPECT_TRUE(hasDatePlaceholder("a{YYYY}"));
    EXPECT_TRUE(hasDatePlaceholder("{MM}b"));
    EXPECT_FALSE(hasDatePlaceholder("{YY}{M}"));
    EXPECT_EQ(subDate("{MM}{YYYY}{MM}", 2024, 2), "02202402");
}

// Row i starts at 1 + i, so every row is distinct and a missing or swapped piece shows in the
// comparison. The addresses stay valid up to n = 255.
std::string csvRows(int n, std::string_view country) {
    std::string s;
    for (int i = 0; i < n; ++i) s += fmt::format("{}.0.0.0,{}.0.0.255,{}\n", 1 + i, 1 + i, country);
    return s;
}

TEST(Gunzip, InflatesEveryMember) {
    const std::string a = csvRows(50, "AU"), b = csvRows(30, "NZ");
    struct Case {
        std::string name, data, want;
    };
    // Members laid end to end give their texts joined in order. An empty member adds nothing and
    // must not end the reading, or the rows after it would be lost. Levels 0 and 9 cover stored
    // and strongly compressed data.
    const Case cases[] = {
        {"one member", geotest::gzipMember(a), a},
        {"two members", geotest::gzipMember(a) + geotest::gzipMember(b), a + b},
        {"stored blocks", geotest::gzipMember(b, 0) + geotest::gzipMember(a, 9), b + a},
        {"empty member", geotest::gzipMember("") + geotest::gzipMember(b), b},
    };
    for (const auto& c : cases) {
        auto got = gunzip(c.data, 1 << 20);
        ASSERT_TRUE(got) << c.name << ": " << got.error().message();
        EXPECT_EQ(asText(*got), c.want) << c.name;
    }
}

TEST(Gunzip, DamagedOrOversizedStreamsFail) {
    const std::string text = csvRows(200, "AU");
    const std::string gz = geotest::gzipMember(text);
    std::string flipped = gz;
    // Changes four bits of one byte in the middle, away from the header and the trailer. Whether
    // decoding or the checksum notices it first is left open, so the case asks only for the "gzip:
    // " prefix.
    flipped[flipped.size() / 2] ^= 0x55;
    const std::string zeros(4 << 20, '\0');
    struct Case {
        std::string name, data;
        size_t cap;
        std::string want;
    };
    // A gzip member ends with eight bytes of checksum and length, so cutting ten removes the
    // trailer and two bytes of data. Bytes after the last member are an error, not ignored. The
    // zeros shrink to very little but grow to 4 MiB, four times the cap.
    const Case cases[] = {
        {"truncated", gz.substr(0, gz.size() - 10), 1 << 20, "gzip: unexpected end of data"},
        {"header only", gz.substr(0, 2), 1 << 20, "gzip: unexpected end of data"},
        {"trailing junk", gz + "junk", 1 << 20, "gzip: "},
        {"damaged", flipped, 1 << 20, "gzip: "},
        {"bomb", geotest::gzipMember(zeros, 9), 1 << 20, "gzip: decompressed data larger than 1048576 bytes"},
        {"one byte over", gz, text.size() - 1, fmt::format("gzip: decompressed data larger than {} bytes", text.size() - 1)},
    };
    for (const auto& c : cases) {
        auto got = gunzip(c.data, c.cap);
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error().message().substr(0, c.want.size()), c.want) << c.name << ": " << got.error().message();
    }
    // The cap is inclusive: output of exactly that size passes, while the case above with one byte
    // less fails.
    auto exact = gunzip(gz, text.size());
    ASSERT_TRUE(exact);
    EXPECT_EQ(asText(*exact), text);
}

}  // namespace
}  // namespace sonarik::geo
