// The strict CSV reader: quoting, line ends, empty lines and errors, read
// through buffers and input pieces of many sizes so records straddle refills.
#include "geo/csv_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace sonarik::geo {
namespace {

// Runs CsvReader over texts held in memory and compares the records or the error message with what
// is expected. parseAll feeds the reader through a callback, calls Next until it reports an error
// or the end, and copies the fields of each record as it goes. The tables are repeated over
// several piece and buffer sizes, which moves the refills through quotes, CR LF pairs and fields
// without being allowed to change the result. One test brings its own callback to make a read
// fail.
struct Parsed {
    std::vector<std::vector<std::string>> records;  // kept fields, then "#n" with the field count when more
    std::string error;
};

Parsed parseAll(std::string_view text, size_t piece, size_t chunk) {
    size_t at = 0;
    CsvReader reader(
        [&](char* buf, size_t n) -> Result<size_t> {
            // The least of the room in buf, the piece size and the text left. Once the text is
            // used up this is 0, which the reader takes as the end of input.
            size_t k = std::min({n, piece, text.size() - at});
            std::copy_n(text.data() + at, k, buf);
            at += k;
            return k;
        },
        chunk);
    Parsed out;
    for (;;) {
        // Next has three outcomes: an error, false at the end of input, or true with a record
        // ready in Fields.
        auto more = reader.Next();
        if (!more) {
            out.error = more.error().message();
            return out;
        }
        if (!*more) return out;
        std::vector<std::string> rec;
        for (auto f : reader.Fields()) rec.emplace_back(f);
        // The reader keeps six fields but counts them all, so a line of eight gives six strings
        // and "#8".
        if (reader.FieldCount() > rec.size()) rec.push_back("#" + std::to_string(reader.FieldCount()));
        out.records.push_back(std::move(rec));
    }
}

using Records = std::vector<std::vector<std::string>>;

TEST(CsvReader, ReadsRecordsWhateverTheBufferAndPieceSizes) {
    struct Case {
        std::string in;
        Records want;
    };
    // A CR goes only before an LF or as the very last byte: "a\rb" keeps it, "a,b\r" loses it, and
    // CR LF inside quotes becomes LF. Empty lines give no record, yet a line holding just "" gives
    // one with a single empty field. A comma at the end adds an empty field, with or without a
    // line break after it.
    const Case cases[] = {
        {"a,b,c\n", {{"a", "b", "c"}}},
        {"a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
        {"\n\na\n\r\n\nb", {{"a"}, {"b"}}},
        {"\"x,y\",\"he said \"\"hi\"\"\",z\n", {{"x,y", "he said \"hi\"", "z"}}},
        {"\"multi\nline\",2\n", {{"multi\nline", "2"}}},
        {"\"crlf\r\ninside\"\r\nnext\n", {{"crlf\ninside"}, {"next"}}},
        {"\"lone\rcr\"\n", {{"lone\rcr"}}},
        {"a,,\n", {{"a", "", ""}}},
        {"a,\n", {{"a", ""}}},
        {",\n", {{"", ""}}},
        {"a,", {{"a", ""}}},
        {"a\rb,c\n", {{"a\rb", "c"}}},
        {"a,b\r", {{"a", "b"}}},
        {"\"q\"\r\n\"r\"", {{"q"}, {"r"}}},
        {"\"\"\n", {{""}}},
        {"\"\",\"\"\"\"\n", {{"", "\""}}},
        {" ,x \n", {{" ", "x "}}},
        {"1,2,3,4,5,6,7,8\n", {{"1", "2", "3", "4", "5", "6", "#8"}}},
        {"\"a\",\"b\",\"c\",\"d\",\"e\",\"f\",\"g\"\n", {{"a", "b", "c", "d", "e", "f", "#7"}}},
        {std::string("nul\0byte,x\n", 11), {{std::string("nul\0byte", 8), "x"}}},
        {"", {}},
        {"\r", {}},
        {"\n\r\n", {}},
    };
    for (const auto& c : cases) {
        for (size_t piece : {1, 2, 7, 4096}) {
            // The smallest sizes are shorter than most records, so a record must survive not
            // fitting into the size the reader was given.
            for (size_t chunk : {1, 3, 16, 1 << 20}) {
                Parsed got = parseAll(c.in, piece, chunk);
                EXPECT_EQ(got.error, "") << "input: " << ::testing::PrintToString(c.in) << " piece " << piece;
                EXPECT_EQ(got.records, c.want) << "input: " << ::testing::PrintToString(c.in) << " piece " << piece
                                               << " chunk " << chunk;
            }
        }
    }
}

TEST(CsvReader, MisplacedQuoteIsAnErrorWithItsLine) {
    struct Case {
        std::string in, want;
    };
    const Case cases[] = {
        {"a,b\"c\n", "parse error on line 1: bare \" in non-quoted field"},
        {" \"a\"\n", "parse error on line 1: bare \" in non-quoted field"},
        {"ok\n\"abc\"d,e\n", "parse error on line 2: extraneous or missing \" in quoted field"},
        {"ok\n\n\"a\"\rb\n", "parse error on line 3: extraneous or missing \" in quoted field"},
        {"ok\nok\n\"never closed,x\n", "parse error on line 3: extraneous or missing \" in quoted field"},
        {"\"spans\nlines\" x\n", "parse error on line 2: extraneous or missing \" in quoted field"},
    };
    for (const auto& c : cases) {
        for (size_t piece : {1, 5, 4096}) {
            for (size_t chunk : {2, 1 << 20}) {
                Parsed got = parseAll(c.in, piece, chunk);
                EXPECT_EQ(got.error, c.want) << ::testing::PrintToString(c.in);
            }
        }
    }
}

TEST(CsvReader, RecordsBeforeTheErrorAreDelivered) {
    // The stray quote comes after two good records, and the error takes neither of them back.
    Parsed got = parseAll("1,2\n3,4\n5\"\n", 4096, 1 << 20);
    EXPECT_EQ(got.records, (Records{{"1", "2"}, {"3", "4"}}));
    EXPECT_NE(got.error, "");
}

TEST(CsvReader, ReadFailureIsReturned) {
    int calls = 0;
    CsvReader reader([&](char* buf, size_t n) -> Result<size_t> {
        // The first call delivers one whole record and the start of another; every later call
        // fails.
        if (calls++ > 0) return Fail("read: disk on fire");
        std::string_view first = "a,b\nc,";
        size_t k = std::min(n, first.size());
        std::copy_n(first.data(), k, buf);
        return k;
    });
    auto first = reader.Next();
    ASSERT_TRUE(first && *first);
    // The second record breaks off after "c,". Were the failure taken for the end of input, Next
    // would deliver "c" and an empty field, as "a," does in the table above.
    auto second = reader.Next();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message(), "read: disk on fire");
}

}  // namespace
}  // namespace sonarik::geo
