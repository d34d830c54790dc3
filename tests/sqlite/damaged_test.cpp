// The reader on hand-made database images that no SQLite library would write:
// damaged headers, cells and pointers, cycles, over-deep trees and broken
// overflow chains. Each must end in a clear error or a bounded result, never a
// read outside a page (the sanitizers watch that).
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sqlite/reader.h"
#include "sqlite_test_util.h"

namespace sonarik::sqlite {
namespace {

using namespace sonarik::sqlite::testing;

std::string row(std::int64_t i) {
    return LeafCell(i, EncodeRecord({std::int64_t{i}, "row " + std::to_string(i)}));
}

std::string u32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

struct Case {
    const char* what;
    int page_size;
    int reserved;
    std::function<void(Image&)> build;
    std::string open_err;  // empty: Open succeeds
    std::string scan_err;  // empty: Scan("t") succeeds
    std::vector<std::int64_t> rowids;  // rows handed over before the scan ended
};

// Interior pages 2..depth, each with only a right-most child to the next, and
// a leaf with one row at the bottom: a tree of depth levels.
void chain(Image& img, int depth) {
    img.Schema({{"t", 2}});
    for (int p = 2; p <= depth; ++p) img.Interior(p, {}, p + 1);
    img.Leaf(depth + 1, {row(1)});
}

// A payload of `size` bytes declared in a leaf cell whose local part is `local`
// bytes followed by the first overflow page.
std::string spilledCell(std::uint64_t size, std::size_t local, std::uint32_t first_overflow) {
    std::string rec = EncodeRecord({std::string(5000, 'p')});
    return EncodeVarint(size) + EncodeVarint(1) + rec.substr(0, local) + u32(first_overflow);
}

const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"page size field zero reads no schema", 512, 0,
         [](Image& img) { img.SetHeaderPageSize(0); img.Schema({{"t", 2}}); }, "", "no such table: t", {}},
        {"page smaller than the file header reads no schema", 64, 0, [](Image& img) { img.Put(2, 0, ""); }, "",
         "no such table: t", {}},
        {"interior header past the end of page 1", 110, 0,
         [](Image& img) { img.Put(1, 100, std::string(1, 5)); }, "malformed page 1: header past the end", "", {}},
        {"usable size of 3 bytes", 200, 197, [](Image& img) { img.Schema({{"t", 2}}); },
         "malformed cell 0 on page 1", "", {}},
        {"bad serial type in the schema", 512, 0,
         [](Image& img) { img.Leaf(1, {LeafCell(1, std::string("\x02\x0a", 2))}); }, "bad serial type 10", "", {}},
        {"cell count beyond the page", 512, 0,
         [](Image& img) {
             img.Schema({{"t", 2}});
             img.Put(2, 0, std::string("\x0d\x00\x00\x01\x2c", 5));
         },
         "", "malformed page 2: 300 cells do not fit", {}},
        {"cell pointer outside the page", 512, 0,
         [](Image& img) {
             img.Schema({{"t", 2}});
             img.Leaf(2, {row(1), row(2)});
             img.Put(2, 10, "\xff\xff");
         },
         "", "malformed cell 1 on page 2", {1}},
        {"varint running off the page end", 512, 0,
         [](Image& img) {
             img.Schema({{"t", 2}});
             img.Leaf(2, {row(1)});
             img.Put(2, 8, std::string("\x01\xfe", 2));
             img.Put(2, 510, "\xff\xff");
         },
         "", "malformed cell 0 on page 2", {}},
        {"local payload past the page end", 512, 0,
         [](Image& img) {
             img.Schema({{"t", 2}});
             img.Leaf(2, {row(1)});
             img.Put(2, 8, std::string("\x01\xf0", 2));
             img.Put(2, 0x1f0, std::string("\x64\x01", 2));
         },
         "", "malformed cell 0 on page 2", {}},
        {"interior cell pointer outside the page", 512, 0,
         [](Image& img) {
             img.Schema({{"t", 2}});
             img.Interior(2, {3}, 3);
             img.Put(2, 12, std::string("\x01\xfe", 2));
         },
         "", "malformed cell 0 on page 2", {}},
        {"child pointer zero", 512, 0,
         [](Image& img) {
             img.Schema({{"t", 2}});
             img.Interior(2, {3}, 0);
             img.Leaf(3, {row(1), row(2)});
         },
         "", "bad page number 0", {1, 2}},
        {"negative root page", 512, 0, [](Image& img) { img.Schema({{"t", -3}}); }, "", "bad page number -3", {}},
        {"root page past the end of the file", 512, 0, [](Image& img) { img.Schema({{"t", 9}}); }, "", "EOF", {}},
        {"root page far beyond any file", 512, 0, [](Image& img) { img.Schema({{"t", INT64_MAX}}); }, "", "EOF", {}},
        {"index page as root yields nothing", 512, 0,
         [](Image& img) {
             img.Schema({{"t", 2}});
             img.Put(2, 0, std::string("\x0a\x00\x00\x00\x01", 5));
         },
         "", "", {}},
        {"page referenced twice is read once", 512, 0,
         [](Image& img) {
             img.Schema({{"t", 2}});
             img.Interior(2, {3, 3, 4}, 3);
             img.Leaf(3, {row(1), row(2)});
             img.Leaf(4, {row(7)});
         },
         "", "", {1, 2, 7}},
        {"cycle back to the root ends there", 512, 0,
         [](Image& img) {
             img.Schema({{"t", 2}});
             img.Interior(2, {3, 2}, 4);
             img.Interior(4, {2}, 5);
             img.Leaf(3, {row(1)});
             img.Leaf(5, {row(9)});
         },
         "", "", {1, 9}},
        {"tree of 64 levels is read", 512, 0, [](Image& img) { chain(img, 64); }, "", "", {1}},
        {"tree of 65 levels is refused", 512, 0, [](Image& img) { chain(img, 65); }, "",
         "b-tree deeper than 64 levels at page 66", {}},
        {"chain of thousands of interior pages is refused", 512, 0, [](Image& img) { chain(img, 5000); }, "",
         "b-tree deeper than 64 levels at page 66", {}},
        {"overflow chain ending early leaves a short payload", 512, 0,
         [](Image& img) {
             img.Schema({{"t", 2}});
             // U = 512: X = 477, M = 39, K = 39 + (5003 - 39) % 508 = 431 bytes stay local.
             img.Leaf(2, {spilledCell(5003, 431, 0)});
             img.Put(12, 0, "");  // a file large enough to hold the declared payload
         },
         "", "", {1}},
        {"overflow chain in a cycle stops at the payload size", 512, 0,
         [](Image& img) {
             img.Schema({{"t", 2}});
             img.Leaf(2, {spilledCell(5003, 431, 3)});
             img.Put(3, 0, u32(3) + std::string(100, 'p'));
             img.Put(14, 0, "");
         },
         "", "", {1}},
        {"payload larger than the file", 512, 0,
         [](Image& img) {
             img.Schema({{"t", 2}});
             img.Leaf(2, {spilledCell(1ULL << 40, 100, 3)});
         },
         "", "malformed cell 0 on page 2", {}},
        {"overflow page past the end of the file", 512, 0,
         [](Image& img) {
             img.Schema({{"t", 2}});
             img.Leaf(2, {spilledCell(1000, 39, 77)});  // K = 492 > X, so M = 39 stay local
         },
         "", "EOF", {}},
    };
    return all;
}

TEST(SqliteDamaged, DamagedImagesEndInErrorsOrBoundedResults) {
    TempDir dir;
    int n = 0;
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.what);
        Image img(c.page_size, c.reserved);
        c.build(img);
        const auto path = dir / fmt::format("case{}.db", n++);
        img.WriteTo(path);

        auto db = Open(path);
        if (!c.open_err.empty()) {
            ASSERT_FALSE(db);
            EXPECT_EQ(db.error().message(), c.open_err);
            continue;
        }
        ASSERT_TRUE(db) << db.error().message();
        std::vector<std::int64_t> rowids;
        auto scanned = db->Scan("t", [&](std::int64_t rowid, std::span<const Value>) {
            rowids.push_back(rowid);
            return Ok();
        });
        if (c.scan_err.empty()) {
            EXPECT_TRUE(scanned) << scanned.error().message();
        } else {
            ASSERT_FALSE(scanned);
            EXPECT_EQ(scanned.error().message(), c.scan_err);
        }
        EXPECT_EQ(rowids, c.rowids);
    }
}

// A payload whose chain ends early still hands over the values that arrived:
// the 5000-byte text is cut to what the leaf kept.
TEST(SqliteDamaged, ShortOverflowChainCutsTheLastValue) {
    TempDir dir;
    Image img(512);
    img.Schema({{"t", 2}});
    img.Leaf(2, {spilledCell(5003, 431, 0)});
    img.Put(12, 0, "");
    img.WriteTo(dir / "short.db");
    const auto rows = ReadWithReader(dir / "short.db", "t");
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_EQ(rows[0].values.size(), 1u);
    EXPECT_EQ(rows[0].values[0], Value(std::string(431 - 3, 'p')));
}

// A scan that failed on a read past the end of the file leaves the file
// readable: the next scan starts afresh.
TEST(SqliteDamaged, ScanAfterFailedReadStillWorks) {
    TempDir dir;
    Image img(512);
    img.Schema({{"gone", 40}, {"t", 2}});
    img.Leaf(2, {row(1), row(2), row(3)});
    img.WriteTo(dir / "mixed.db");
    auto db = Open(dir / "mixed.db");
    ASSERT_TRUE(db) << db.error().message();
    for (int round = 0; round < 2; ++round) {
        auto gone = db->Scan("gone", [](std::int64_t, std::span<const Value>) { return Ok(); });
        ASSERT_FALSE(gone);
        EXPECT_EQ(gone.error().message(), kEndOfFile);
        int rows = 0;
        EXPECT_TRUE(db->Scan("t", [&](std::int64_t, std::span<const Value>) {
            ++rows;
            return Ok();
        }));
        EXPECT_EQ(rows, 3);
    }
}

}  // namespace
}  // namespace sonarik::sqlite
