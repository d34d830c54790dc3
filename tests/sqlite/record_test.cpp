// Record decoding on hand-made payloads: every serial type, and records cut
// short or damaged in the ways a broken file can present them.
#include "sqlite/record.h"

#include <gtest/gtest.h>

#include "sqlite_test_util.h"

namespace sonarik::sqlite {
namespace {

using namespace sonarik::sqlite::testing;

// The span only borrows the string's memory. A temporary may be passed as long as the span is used
// within the same full expression, as the calls below do.
std::span<const std::uint8_t> bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(SqliteVarint, ReadsOneToNineBytes) {
    struct Case {
        std::uint64_t v;
        std::size_t len;
    };
    // Pairs sit on both sides of a length change. Each of the first eight bytes carries 7 bits, so
    // 127 fits one byte and 128 needs two; eight bytes hold 56 bits, so 1 << 56 is the first value
    // to need the ninth.
    for (const Case c : {Case{0, 1}, {127, 1}, {128, 2}, {16383, 2}, {16384, 3}, {(1ULL << 56) - 1, 8},
                         {1ULL << 56, 9}, {~0ULL, 9}, {0x8000000000000000ULL, 9}}) {
        const std::string enc = EncodeVarint(c.v);
        ASSERT_EQ(enc.size(), c.len) << c.v;
        std::uint64_t got = 0;
        EXPECT_EQ(ReadVarint(bytes(enc), got), c.len) << c.v;
        EXPECT_EQ(got, c.v);
        // Every shortened copy is incomplete and leaves the output alone.
        for (std::size_t cut = 0; cut < enc.size(); ++cut) {
            std::uint64_t untouched = 42;
            // Zero is the return for an incomplete varint, and cut 0 covers empty input too.
            EXPECT_EQ(ReadVarint(bytes(enc.substr(0, cut)), untouched), 0u) << c.v << " cut " << cut;
            EXPECT_EQ(untouched, 42u);
        }
    }
}

TEST(SqliteRecord, EverySerialTypeDecodes) {
    // The integers step through the stored widths: none for 0 and 1, then 1, 2, 3, 4, 6 and 8
    // bytes. The 300-character text has serial type 13 + 2 * 300 = 613, which makes its type a
    // two-byte varint.
    const std::vector<Value> values = {
        std::monostate{},         std::int64_t{0},         std::int64_t{1},
        std::int64_t{-100},       std::int64_t{-30000},    std::int64_t{8000000},
        std::int64_t{-2000000000}, std::int64_t{1LL << 40}, std::int64_t{-(1LL << 62)},
        -0.0,                     3.25,                    std::string(""),
        std::string("text"),      Blob{},                  Blob{0, 255, 7},
        std::string(300, 'q'),
    };
    const std::string payload = EncodeRecord(values);
    std::vector<Value> got;
    ASSERT_TRUE(DecodeRecord(bytes(payload), got));
    EXPECT_EQ(got, values);
}

TEST(SqliteRecord, DecodingReusesSlotsAcrossRows) {
    std::vector<Value> got;
    ASSERT_TRUE(DecodeRecord(bytes(EncodeRecord({std::string(100, 'a'), Blob(50, 1), std::int64_t{5}})), got));
    // The second row is shorter and has an integer where the first had text, so slots must change
    // type and the surplus third one must go.
    ASSERT_TRUE(DecodeRecord(bytes(EncodeRecord({std::int64_t{9}, Blob(3, 2)})), got));
    EXPECT_EQ(got, (std::vector<Value>{std::int64_t{9}, Blob(3, 2)}));
}

TEST(SqliteRecord, DamagedRecordsTable) {
    const std::string hdr2 = std::string("\x03\x06\x01", 3);  // two values: 8-byte int, 1-byte int
    struct Case {
        const char* what;
        std::string payload;
        bool ok;
        std::string err;
        std::vector<Value> want;
    };
    // Payloads with a zero byte are given an explicit length, since a plain literal would end
    // there. Literals are split after a hex escape where the next letters would be read as more
    // hex digits. Type 0x17 is text of (23 - 13) / 2 = 5 bytes, cut to the 3 present.
    const std::vector<Case> cases = {
        {"empty payload", "", false, "bad record header", {}},
        {"header size unfinished", "\x81", false, "bad record header", {}},
        {"header size beyond payload", "\x05\x01", false, "bad record header", {}},
        {"header size zero", std::string("\x00", 1), true, "", {}},
        {"header only", "\x01", true, "", {}},
        {"serial type running past header ends list", "\x02\x81" "abc", true, "", {}},
        {"integer cut short ends values", hdr2 + "1234567", true, "", {}},
        {"second integer missing", hdr2 + "12345678", true, "", {std::int64_t{0x3132333435363738}}},
        {"float cut short", "\x02\x07" "1234", true, "", {}},
        {"text cut to what remains", "\x02\x17" "abc", true, "", {std::string("abc")}},
        {"blob cut to nothing", "\x02\x16", true, "", {Blob{}}},
        {"huge text length cut", "\x0a\xff\xff\xff\xff\xff\xff\xff\xff\x01" "xy", true, "",
         {std::string("xy")}},
        {"reserved type 10", "\x03\x01\x0a" "\x05", false, "bad serial type 10", {}},
        {"reserved type 11", "\x02\x0b", false, "bad serial type 11", {}},
        {"constants take no body", std::string("\x04\x08\x09\x00", 4), true, "", {std::int64_t{0}, std::int64_t{1}, std::monostate{}}},
    };
    for (const auto& c : cases) {
        // The leftover value shows that a successful decode with no columns really empties the
        // output.
        std::vector<Value> got = {std::string("left over")};
        auto r = DecodeRecord(bytes(c.payload), got);
        // This has to stop the test on a mismatch, because error() is read next only when the
        // decode is known to have failed.
        ASSERT_EQ(r.has_value(), c.ok) << c.what;
        if (!c.ok) {
            EXPECT_EQ(r.error().message(), c.err) << c.what;
        } else {
            EXPECT_EQ(got, c.want) << c.what;
        }
    }
}

}  // namespace
}  // namespace sonarik::sqlite
