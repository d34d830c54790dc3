// The reader against files written by the real SQLite library: opening, page
// sizes and reserved bytes, overflow chains, deep trees, the schema's corner
// cases and how stored values arrive.
#include "sqlite/reader.h"

#include <sys/stat.h>

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sqlite_test_util.h"

namespace sonarik::sqlite {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace sonarik::sqlite::testing;

// Builds a repeatable pattern, so a test can recreate the expected blob from length and seed
// alone. With seed 3 the first bytes are 21 >> 3 = 2, 152 >> 3 = 19 and 283 >> 3 = 35. The cast
// keeps the low eight bits, so the pattern repeats after 2048 bytes. A 4096-byte overflow page
// carries 4092 bytes of content, so a repeated or swapped page would not match.
Blob bytesOf(std::size_t n, int seed) {
    Blob b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 131 + seed * 7) >> 3);
    return b;
}

// The blob length that makes a one-column record exactly `payload` bytes long,
// or one byte longer where a serial type's varint grows by a byte.
std::size_t blobLenForPayload(std::size_t payload) {
    // The search starts six bytes below the target because the record header also takes space; for
    // tiny payloads it starts at 0 to keep the unsigned subtraction from wrapping. For 5000 the
    // answer is 4997: one byte of header length, two of serial type, then the blob. For 60 it is
    // 58, which gives 61 bytes: length 57 still has a one-byte serial type and gives 59, while 58
    // needs two bytes.
    for (std::size_t len = payload >= 6 ? payload - 6 : 0; len <= payload; ++len) {
        if (EncodeRecord({Blob(len)}).size() >= payload) return len;
    }
    ADD_FAILURE() << "no blob gives a payload of " << payload;
    return 0;
}

TEST(SqliteOpen, FailuresTable) {
    TempDir dir;
    // One file to create and the error Open must give for it. With prefix set, want is compared
    // with the start of the message alone.
    struct Case {
        const char* name;
        std::string content;  // "<none>": not created; "<fifo>", "<folder>": made as one
        std::string want;
        bool prefix;
    };
    // The 99-byte and 100-byte files sit on either side of the header's size: one byte short is an
    // end-of-file error, while a full header gets as far as the magic check. A correct magic with
    // nothing after it still counts as a short header. The explicit length 16 keeps the NUL that
    // ends the magic, which a plain C string conversion would drop.
    const Case cases[] = {
        {"missing.db", "<none>", "open ", true},
        {"empty.db", "", "read header: unexpected end of file", false},
        {"short.db", std::string(99, 'x'), "read header: unexpected end of file", false},
        {"magic-only.db", std::string("SQLite format 3\0", 16), "read header: unexpected end of file", false},
        {"text.db", std::string(100, 'x'), "not a SQLite 3 database", false},
        {"almost.db", std::string("SQLite format 4\0", 16) + std::string(200, '\0'), "not a SQLite 3 database", false},
        {"pipe.db", "<fifo>", (dir / "pipe.db").string() + " is a named pipe, not a file", false},
        {"folder.db", "<folder>", (dir / "folder.db").string() + " is a folder, not a file", false},
    };
    for (const auto& c : cases) {
        // The pipe has no writer, so a reader that simply opened it in blocking mode would hang
        // here instead of failing. The file type has to be noticed first.
        if (c.content == "<fifo>") ASSERT_EQ(::mkfifo((dir / c.name).c_str(), 0644), 0);
        else if (c.content == "<folder>") std::filesystem::create_directory(dir / c.name);
        else if (c.content != "<none>") WriteBytes(dir / c.name, Blob(c.content.begin(), c.content.end()));
        auto db = Open(dir / c.name);
        ASSERT_FALSE(db) << c.name;
        if (c.prefix) {
            EXPECT_THAT(db.error().message(), StartsWith(c.want)) << c.name;
        } else {
            EXPECT_EQ(db.error().message(), c.want) << c.name;
        }
    }
}

TEST(SqliteOpen, ShortReadErrorIsWrappedEndOfFile) {
    TempDir dir;
    WriteBytes(dir / "short.db", Blob(10, 0));
    auto db = Open(dir / "short.db");
    ASSERT_FALSE(db);
    // The outer message carries the "read header: " prefix, while the wrapped error is the bare
    // end-of-file one, so a caller can recognise the cause without parsing text. The null check is
    // an ASSERT because the next line dereferences the pointer.
    ASSERT_NE(db.error().wrapped(), nullptr);
    EXPECT_EQ(db.error().wrapped()->message(), kEndOfFile);
}

// Rows whose payloads sit right at the spill threshold X = U - 35, just past it,
// and far past it (several overflow pages), compared with libsqlite3's reading.
TEST(SqlitePages, EveryPageSizeAndReserveReadsLikeTheLibrary) {
    struct Case {
        int page_size;
        int reserved;
    };
    // The sizes cover both ends of SQLite's range, 512 to 65536. A reserve of 32 on a 512-byte
    // page leaves 480 usable bytes, the smallest the format allows, and 255 is the largest reserve
    // its one-byte header field can hold.
    const Case cases[] = {{512, 0},  {512, 32},  {1024, 0},  {1024, 100}, {2048, 0},   {4096, 0},
                          {4096, 32}, {8192, 7}, {16384, 0}, {32768, 255}, {65536, 0}, {65536, 64}};
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("page size {} reserved {}", c.page_size, c.reserved));
        const auto path = dir / fmt::format("p{}-r{}.db", c.page_size, c.reserved);
        const std::int64_t usable = c.page_size - c.reserved;
        const std::int64_t x = usable - 35;
        // The format's minimum number of payload bytes kept on a leaf once a row spills. For 4096
        // usable bytes it is 4084 * 32 / 255 = 512, less 23, so 489; x is then 4061.
        const std::int64_t m = ((usable - 12) * 32 / 255) - 23;
        {
            Lite lite(path);
            // Page size and reserve must be set before the first table is created, since that
            // writes the file and fixes its page layout.
            lite.Exec(fmt::format("PRAGMA page_size={}", c.page_size));
            lite.ReserveBytes(c.reserved);
            lite.Exec("CREATE TABLE t(b, n, s)");
            lite.Exec("BEGIN");
            int seed = 0;
            // Payloads x - 1 and x stay whole on the leaf, and x + 1 is the first to spill. At x +
            // m the remainder rule would keep x + m bytes, more than the limit x, so the leaf
            // falls back to m. The last size needs three overflow pages, which tests following a
            // chain from page to page.
            for (std::int64_t payload : {x - 1, x, x + 1, x + 2, x + m, usable * 3 + 17}) {
                // The two null columns add one serial type byte each and no body, so the blob is
                // sized for two bytes less and the whole record comes to the intended payload.
                lite.Insert("t", {bytesOf(blobLenForPayload(payload - 2), ++seed), std::monostate{}, std::monostate{}});
            }
            // Texts grow from 0 to 39 * 37 = 1443 characters, so on the small pages some of these
            // rows spill too, and the integers vary in width.
            for (int i = 0; i < 40; ++i) {
                lite.Insert("t", {std::int64_t{i}, std::int64_t{i} * 1000003, std::string(i * 37, 'a' + i % 26)});
            }
            lite.Exec("COMMIT");
        }
        const auto file = ReadBytes(path);
        ASSERT_GE(file.size(), 100u);
        // Byte 20 of the header holds the reserve. Checking it proves that the library really
        // applied the setting, without which the reserve cases would test nothing new.
        EXPECT_EQ(file[20], c.reserved);

        auto db = Open(path);
        ASSERT_TRUE(db) << db.error().message();
        EXPECT_EQ(db->PageSize(), c.page_size);
        EXPECT_EQ(db->UsableSize(), usable);
        EXPECT_THAT(db->Tables(), ElementsAre("t"));
        EXPECT_TRUE(db->Close());

        std::size_t rows = 0;
        EXPECT_TRUE(SameRowsAsLibrary(path, "t", -1, &rows));
        // Six payload rows plus forty mixed ones. The count guards against both readings agreeing
        // on too few rows.
        EXPECT_EQ(rows, 46u);
    }
}

TEST(SqlitePages, PageSizeFieldOneMeans65536) {
    TempDir dir;
    {
        Lite lite(dir / "big.db");
        lite.Exec("PRAGMA page_size=65536");
        lite.Exec("CREATE TABLE t(a)");
    }
    const auto file = ReadBytes(dir / "big.db");
    // The header stores the page size as a big-endian 16-bit number at offset 16. 65536 does not
    // fit, so the format writes 1 instead, which gives the bytes 0 and 1.
    ASSERT_EQ(file[16], 0);
    ASSERT_EQ(file[17], 1);
    auto db = Open(dir / "big.db");
    ASSERT_TRUE(db) << db.error().message();
    EXPECT_EQ(db->PageSize(), 65536);
}

// With 4096-byte pages and no reserve, a 5000-byte payload keeps 908 bytes on
// the leaf and the other 4092 on exactly one overflow page.
TEST(SqlitePages, FiveThousandBytePayloadTakesOneOverflowPage) {
    TempDir dir;
    const auto path = dir / "ovf.db";
    // The leaf keeps 489 + (5000 - 489) % 4092 = 908 bytes: 489 is the minimum for this page size,
    // and 4092 is what an overflow page holds after its four-byte link to the next page.
    const Blob blob = bytesOf(blobLenForPayload(5000), 3);
    {
        Lite lite(path);
        lite.Exec("PRAGMA page_size=4096");
        lite.Exec("CREATE TABLE t(b)");
        lite.Insert("t", {blob});
        EXPECT_EQ(lite.QueryInt("PRAGMA page_count"), 3);  // schema, leaf, one overflow page
    }
    const auto rows = ReadWithReader(path, "t");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].values, std::vector<Value>{blob});
}

TEST(SqliteTree, HundredThousandRowsOnSmallPagesArriveInRowidOrder) {
    TempDir dir;
    const auto path = dir / "deep.db";
    constexpr int kRows = 120'000;
    {
        Lite lite(path);
        lite.Exec("PRAGMA page_size=512");
        lite.Exec("PRAGMA journal_mode=OFF");
        lite.Exec("CREATE TABLE t(a, b)");
        // Rowids in a scattered order, so the tree is built by splits all over.
        lite.Exec(fmt::format("WITH RECURSIVE c(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM c WHERE i < {0} - 1),"
                              " r(id) AS (SELECT (i * 7919) % {0} + 1 FROM c)"
                              " INSERT INTO t(rowid, a, b) SELECT id, id * 3, substr('zzzzzzzzzzzzz', 1, id % 13) FROM r",
                              kRows));
        // At least three levels: the root and its first child are interior pages.
        const auto root = lite.QueryInt("SELECT rootpage FROM sqlite_schema WHERE name = 't'");
        const auto file = ReadBytes(path);
        // Page numbers start at 1, so page n begins at (n - 1) * 512. Type byte 5 marks an
        // interior table page.
        const std::size_t at = (root - 1) * 512;
        ASSERT_EQ(file.at(at), 5);
        // An interior page has a 12-byte header, followed by two-byte cell offsets counted from
        // the start of the page. The first cell opens with the four-byte, big-endian number of its
        // left child page.
        const std::size_t cell = (file.at(at + 12) << 8) | file.at(at + 13);
        const std::size_t child = (file.at(at + cell) << 24 | file.at(at + cell + 1) << 16 |
                                   file.at(at + cell + 2) << 8 | file.at(at + cell + 3));
        ASSERT_EQ(file.at((child - 1) * 512), 5);
    }
    std::size_t rows = 0;
    EXPECT_TRUE(SameRowsAsLibrary(path, "t", -1, &rows));
    EXPECT_EQ(rows, static_cast<std::size_t>(kRows));
}

TEST(SqliteSchema, TablesInSchemaOrderCaseSensitive) {
    TempDir dir;
    const auto path = dir / "s.db";
    {
        Lite lite(path);
        lite.Exec("CREATE TABLE Zeta(a); CREATE TABLE alpha(a); CREATE INDEX i1 ON alpha(a);"
                  "CREATE VIEW v AS SELECT 1; CREATE TABLE Mixed_Case(a);"
                  "CREATE TRIGGER tr AFTER INSERT ON alpha BEGIN SELECT 1; END;");
    }
    auto db = Open(path);
    ASSERT_TRUE(db) << db.error().message();
    // The order is that of creation, not of the alphabet, and the index, view and trigger rows of
    // the schema are left out.
    EXPECT_THAT(db->Tables(), ElementsAre("Zeta", "alpha", "Mixed_Case"));
    struct Case {
        const char* name;
        bool has;
    };
    // The first element names its type so that the list's element type can be deduced; the others
    // are then converted to it. Unlike SQL, the lookup treats "zeta" and "Zeta" as different
    // names.
    for (const Case c : {Case{"Zeta", true}, {"zeta", false}, {"Mixed_Case", true}, {"mixed_case", false},
                         {"v", false}, {"i1", false}, {"tr", false}, {"", false}}) {
        EXPECT_EQ(db->HasTable(c.name), c.has) << c.name;
        if (!c.has) {
            auto scanned = db->Scan(c.name, [](std::int64_t, std::span<const Value>) { return Ok(); });
            ASSERT_FALSE(scanned) << c.name;
            EXPECT_EQ(scanned.error().message(), std::string("no such table: ") + c.name);
        }
    }
}

TEST(SqliteSchema, NoTablesListsNothing) {
    TempDir dir;
    const auto path = dir / "none.db";
    {
        Lite lite(path);
        // Creating the view makes SQLite write a real header and schema page. A file left empty
        // would fail in Open instead of giving an empty list.
        lite.Exec("CREATE VIEW v AS SELECT 1");
    }
    auto db = Open(path);
    ASSERT_TRUE(db) << db.error().message();
    EXPECT_TRUE(db->Tables().empty());
    auto scanned = db->Scan("t", [](std::int64_t, std::span<const Value>) { return Ok(); });
    ASSERT_FALSE(scanned);
    EXPECT_EQ(scanned.error().message(), "no such table: t");
}

TEST(SqliteSchema, DuplicateNameTakesLaterRootAndIsListedOnce) {
    TempDir dir;
    const auto path = dir / "dup.db";
    {
        Lite lite(path);
        lite.Exec("CREATE TABLE t(a); CREATE TABLE u(a);");
        lite.Exec("INSERT INTO t VALUES('from t'); INSERT INTO u VALUES('from u');");
        const auto root_u = lite.QueryInt("SELECT rootpage FROM sqlite_schema WHERE name='u'");
        lite.Exec("PRAGMA writable_schema=ON");
        // Adds a second schema row for t that points at u's root page, which SQL itself would
        // refuse to create. The name keeps its first place in the list but takes the later root,
        // so scanning t returns u's row.
        lite.Exec(fmt::format("INSERT INTO sqlite_schema VALUES('table','t','t',{},'CREATE TABLE t(a)')", root_u));
    }
    auto db = Open(path);
    ASSERT_TRUE(db) << db.error().message();
    EXPECT_THAT(db->Tables(), ElementsAre("t", "u"));
    EXPECT_TRUE(db->Close());
    const auto rows = ReadWithReader(path, "t");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].values, std::vector<Value>{std::string("from u")});
}

TEST(SqliteSchema, VirtualTableListedWithRootZeroFailsToScan) {
    TempDir dir;
    const auto path = dir / "fts.db";
    {
        Lite lite(path);
        // This needs an SQLite library built with FTS5. A virtual table has no b-tree of its own,
        // so its schema row has root page 0, which is not a valid page number; the name is still
        // listed, and the error comes from Scan.
        lite.Exec("CREATE VIRTUAL TABLE ft USING fts5(x)");
    }
    auto db = Open(path);
    ASSERT_TRUE(db) << db.error().message();
    ASSERT_TRUE(db->HasTable("ft"));
    auto scanned = db->Scan("ft", [](std::int64_t, std::span<const Value>) { return Ok(); });
    ASSERT_FALSE(scanned);
    EXPECT_EQ(scanned.error().message(), "bad page number 0");
    EXPECT_TRUE(db->HasTable("ft_data"));  // its shadow tables are ordinary tables
    EXPECT_TRUE(db->Scan("ft_data", [](std::int64_t, std::span<const Value>) { return Ok(); }));
}

TEST(SqliteRows, WithoutRowidTableIsListedAndYieldsNoRows) {
    TempDir dir;
    const auto path = dir / "wr.db";
    {
        Lite lite(path);
        lite.Exec("CREATE TABLE w(k TEXT PRIMARY KEY, v) WITHOUT ROWID");
        lite.Exec("BEGIN");
        for (int i = 0; i < 2000; ++i) lite.Insert("w", {fmt::format("key{:05}", i), std::int64_t{i}});
        lite.Exec("COMMIT");
    }
    auto db = Open(path);
    ASSERT_TRUE(db) << db.error().message();
    EXPECT_THAT(db->Tables(), ElementsAre("w"));
    int calls = 0;
    // A WITHOUT ROWID table is stored as an index b-tree, whose entries have no rowid to hand to
    // the row function. Scan reports success with no calls, so a caller cannot take zero rows as
    // proof that the table is empty.
    EXPECT_TRUE(db->Scan("w", [&](std::int64_t, std::span<const Value>) {
        ++calls;
        return Ok();
    }));
    EXPECT_EQ(calls, 0);
}

TEST(SqliteRows, IntegerPrimaryKeyArrivesAsNullWithItsValueAsRowid) {
    TempDir dir;
    const auto path = dir / "ipk.db";
    {
        Lite lite(path);
        lite.Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT)");
        // SQLite stores a null in the record for such a column and keeps the value as the row's
        // key. The rows return in signed key order, so -5 comes first. The largest id is 2^53 + 1,
        // which a double cannot hold, so a detour through floating point would change it.
        lite.Exec("INSERT INTO t VALUES(20,'b'),(-5,'a'),(9007199254740993,'c')");
    }
    const auto rows = ReadWithReader(path, "t");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (Row{-5, {std::monostate{}, std::string("a")}}));
    EXPECT_EQ(rows[1], (Row{20, {std::monostate{}, std::string("b")}}));
    EXPECT_EQ(rows[2], (Row{9007199254740993, {std::monostate{}, std::string("c")}}));
}

// Values keep the storage class the file gives them: the declared affinity
// decided it when the row was written, the reader adds nothing.
TEST(SqliteRows, NumberColumnsHoldFloatsTextsAndConvertedValues) {
    TempDir dir;
    const auto path = dir / "num.db";
    {
        Lite lite(path);
        lite.Exec("CREATE TABLE t(i INTEGER, r REAL, n)");
        lite.Exec("INSERT INTO t VALUES(2.9, 3, '12')");
        lite.Exec("INSERT INTO t VALUES(-2.9, 2.5, 12)");
        lite.Exec("INSERT INTO t VALUES('abc', 'x', 0)");
        lite.Exec("INSERT INTO t VALUES('42', NULL, 1)");
        lite.Exec("INSERT INTO t VALUES(x'0102', 1e300, 2.0)");
    }
    const auto rows = ReadWithReader(path, "t");
    // Affinity converts a value only when nothing is lost: '42' becomes an integer in column i,
    // but 2.9 and 'abc' stay as they are. Column n has no affinity, so the text '12' and the float
    // 2.0 keep their classes.
    const std::vector<std::vector<Value>> want = {
        {2.9, std::int64_t{3}, std::string("12")},  // a whole REAL is stored as an integer
        {-2.9, 2.5, std::int64_t{12}},
        {std::string("abc"), std::string("x"), std::int64_t{0}},
        {std::int64_t{42}, std::monostate{}, std::int64_t{1}},
        {Blob{1, 2}, 1e300, 2.0},
    };
    ASSERT_EQ(rows.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(rows[i].values, want[i]) << "row " << i;

    struct IntCase {
        Value v;
        std::optional<std::int64_t> want;
    };
    // ToInt cuts floats towards zero, clamps those out of range to the nearest limit and turns NaN
    // into 0. Text, blobs and null give no value, even a text such as "12" that looks like a
    // number.
    const IntCase int_cases[] = {
        {std::int64_t{7}, 7},     {2.9, 2},          {-2.9, -2},     {1e300, INT64_MAX}, {-1e300, INT64_MIN},
        {std::nan(""), 0},        {std::string("12"), std::nullopt}, {Blob{1}, std::nullopt},
        {std::monostate{}, std::nullopt},
    };
    for (const auto& c : int_cases) EXPECT_EQ(ToInt(c.v), c.want) << Describe(c.v);
    // The explicit length keeps the embedded NUL, which ToText must not treat as an end. Blob
    // bytes are taken over as text, while an integer gives an empty string rather than its digits.
    EXPECT_EQ(ToText(std::string("a\0b", 3)), std::string("a\0b", 3));
    EXPECT_EQ(ToText(Blob{'h', 'i'}), "hi");
    EXPECT_EQ(ToText(std::int64_t{5}), "");
}

TEST(SqliteRows, EveryIntegerWidthAndConstantsArriveExactly) {
    TempDir dir;
    const auto path = dir / "ints.db";
    std::vector<Value> values;
    // The values sit at the edges of SQLite's integer widths of 1, 2, 3, 4, 6 and 8 bytes. For
    // example, 127 fits in one byte and 128 needs two, while -8388609 is the first negative number
    // too low for three. 0 and 1 have serial types of their own and take no body bytes. The
    // negative values test sign extension.
    for (std::int64_t v : {std::int64_t{0}, std::int64_t{1}, std::int64_t{-1}, std::int64_t{127}, std::int64_t{-128},
                           std::int64_t{128}, std::int64_t{32767}, std::int64_t{-32769}, std::int64_t{8388607},
                           std::int64_t{-8388609}, std::int64_t{2147483647}, std::int64_t{-2147483649},
                           std::int64_t{140737488355327}, std::int64_t{-140737488355329}, INT64_MAX, INT64_MIN}) {
        values.push_back(v);
    }
    {
        Lite lite(path);
        std::string cols;
        for (std::size_t i = 0; i < values.size(); ++i) cols += fmt::format("{}c{}", i ? "," : "", i);
        lite.Exec("CREATE TABLE t(" + cols + ")");
        lite.Insert("t", values);
    }
    const auto rows = ReadWithReader(path, "t");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].values, values);
    EXPECT_EQ(rows, ReadWithLibrary(path, "t"));
}

TEST(SqliteRows, Utf16DatabaseListsNoTables) {
    TempDir dir;
    const auto path = dir / "u16.db";
    {
        Lite lite(path);
        // The encoding is fixed once the database has content, so this must come before CREATE
        // TABLE.
        lite.Exec("PRAGMA encoding='UTF-16le'");
        lite.Exec("CREATE TABLE t(s)");
        lite.Exec("INSERT INTO t VALUES('ab')");
    }
    auto db = Open(path);
    ASSERT_TRUE(db) << db.error().message();
    // The schema's own texts are UTF-16 as well, so not even its type "table"
    // matches: such a file lists no tables.
    EXPECT_TRUE(db->Tables().empty());
}

TEST(SqliteRows, ChangesStillInWriteAheadLogAreNotSeen) {
    TempDir dir;
    const auto path = dir / "wal.db";
    // Unlike in the other tests, this connection is not closed before reading: closing the last
    // connection would copy the log into the main file and make row 2 visible.
    Lite lite(path);
    lite.Exec("CREATE TABLE t(a); INSERT INTO t VALUES(1);");
    // Row 1 is already in the main file when the journal mode changes. Turning automatic
    // checkpoints off keeps row 2 in the separate log file.
    lite.Exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;");
    lite.Exec("INSERT INTO t VALUES(2)");
    const auto rows = ReadWithReader(path, "t");  // the writer stays open: no checkpoint
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].values, std::vector<Value>{std::int64_t{1}});
}

TEST(SqliteScan, RowFunctionErrorStopsScanAndComesBackUnchanged) {
    TempDir dir;
    const auto path = dir / "stop.db";
    {
        Lite lite(path);
        lite.Exec("CREATE TABLE t(a)");
        lite.Exec("BEGIN");
        for (int i = 0; i < 500; ++i) lite.Insert("t", {std::int64_t{i}});
        lite.Exec("COMMIT");
    }
    auto db = Open(path);
    ASSERT_TRUE(db) << db.error().message();
    Error mine("stop here");
    int calls = 0;
    auto scanned = db->Scan("t", [&](std::int64_t, std::span<const Value>) -> Status {
        // The error from the third row must end the scan at once, and Scan must add no prefix of
        // its own. The wrapped cause has to survive as well, so that callers can still inspect it.
        if (++calls == 3) return Wrapped("row 3", mine);
        return Ok();
    });
    ASSERT_FALSE(scanned);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(scanned.error().message(), "row 3: stop here");
    ASSERT_NE(scanned.error().wrapped(), nullptr);
    EXPECT_EQ(scanned.error().wrapped()->message(), "stop here");

    // The DB stays usable: a full scan afterwards sees every row.
    calls = 0;
    EXPECT_TRUE(db->Scan("t", [&](std::int64_t, std::span<const Value>) {
        ++calls;
        return Ok();
    }));
    EXPECT_EQ(calls, 500);
    EXPECT_TRUE(db->Close());
    // After Close the table name no longer matters: Scan reports the closed database, even though
    // t was found before.
    auto closed = db->Scan("t", [](std::int64_t, std::span<const Value>) { return Ok(); });
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().message(), "database is closed");
}

}  // namespace
}  // namespace sonarik::sqlite
