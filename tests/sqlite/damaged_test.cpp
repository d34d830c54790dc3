// The reader on hand-made database images that no SQLite library would write:
// damaged headers, cells and pointers, cycles, over-deep trees and broken
// overflow chains. Each must end in a clear error or a bounded result, never a
// read outside a page (the sanitizers watch that).
#include <algorithm>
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

// What opening a file and scanning its table t gave: the error of either
// (empty when it succeeded) and the rowids handed over before the scan ended.
struct Outcome {
    std::string open_err;
    std::string scan_err;
    std::vector<std::int64_t> rowids;
};

Outcome openAndScan(const std::filesystem::path& path) {
    Outcome out;
    auto db = Open(path);
    if (!db) {
        out.open_err = db.error().message();
        return out;
    }
    auto scanned = db->Scan("t", [&](std::int64_t rowid, std::span<const Value>) {
        out.rowids.push_back(rowid);
        return Ok();
    });
    if (!scanned) out.scan_err = scanned.error().message();
    return out;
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
        // Read as they stand, these would list no tables: an empty database
        // instead of a damaged one.
        {"page size field zero", 512, 0, [](Image& img) { img.SetHeaderPageSize(0); img.Schema({{"t", 2}}); },
         "malformed header: page size 0", "", {}},
        {"page size field 3", 512, 0, [](Image& img) { img.SetHeaderPageSize(3); img.Schema({{"t", 2}}); },
         "malformed header: page size 3", "", {}},
        {"page size field 99", 512, 0, [](Image& img) { img.SetHeaderPageSize(99); img.Schema({{"t", 2}}); },
         "malformed header: page size 99", "", {}},
        {"page smaller than the file header", 64, 0, [](Image& img) { img.Put(2, 0, ""); },
         "malformed header: page size 64", "", {}},
        {"page size not a power of two", 1000, 0, [](Image& img) { img.Schema({{"t", 2}}); },
         "malformed header: page size 1000", "", {}},
        {"page size 256, a power of two below the smallest", 256, 0, [](Image& img) { img.Put(2, 0, ""); },
         "malformed header: page size 256", "", {}},
        {"all 255 reserved bytes on a page of 512", 512, 255, [](Image& img) { img.Schema({{"t", 2}}); },
         "malformed header: 257 usable bytes per page", "", {}},
        {"usable size below the format's 480", 512, 33, [](Image& img) { img.Schema({{"t", 2}}); },
         "malformed header: 479 usable bytes per page", "", {}},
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
        {"root page past the end of the file", 512, 0, [](Image& img) { img.Schema({{"t", 9}}); }, "",
         "read page 9: unexpected end of file", {}},
        {"root page far beyond any file", 512, 0, [](Image& img) { img.Schema({{"t", INT64_MAX}}); }, "",
         "read page 9223372036854775807: unexpected end of file", {}},
        {"file cut inside a leaf", 512, 0,
         [](Image& img) {
             img.Schema({{"t", 2}});
             img.Interior(2, {3}, 4);
             img.Leaf(3, {row(1)});
             img.Leaf(4, {row(2)});
             img.Cut(100);
         },
         "", "read page 4: unexpected end of file", {1}},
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
        {"interior page pointing to itself", 512, 0,
         [](Image& img) {
             img.Schema({{"t", 2}});
             img.Interior(2, {3, 2}, 4);
             img.Leaf(3, {row(1)});
             img.Leaf(4, {row(9)});
         },
         "", "b-tree cycle: page 2 leads back to page 2", {1}},
        {"two interior pages pointing to each other", 512, 0,
         [](Image& img) {
             img.Schema({{"t", 2}});
             img.Interior(2, {3}, 4);
             img.Interior(4, {2}, 5);
             img.Leaf(3, {row(1)});
             img.Leaf(5, {row(9)});
         },
         "", "b-tree cycle: page 4 leads back to page 2", {1}},
        {"schema page pointing to itself", 512, 0,
         [](Image& img) { img.Interior(1, {1}, 2); },
         "b-tree cycle: page 1 leads back to page 1", "", {}},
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
         "", "read page 77: unexpected end of file", {}},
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
        const Outcome got = openAndScan(path);
        EXPECT_EQ(got.open_err, c.open_err);
        EXPECT_EQ(got.scan_err, c.scan_err);
        EXPECT_EQ(got.rowids, c.rowids);
    }
}

// A table of three levels written by libsqlite3 with 512-byte pages, and where
// its tree starts: the root, the root's first child (itself an interior page)
// and the number of pages in the file.
struct LibraryTree {
    std::vector<std::uint8_t> bytes;
    std::int64_t root = 0;
    std::int64_t child = 0;
    std::int64_t pages = 0;

    std::size_t at(std::int64_t page) const { return static_cast<std::size_t>(page - 1) * 512; }
    std::uint32_t u32At(std::size_t off) const {
        return (std::uint32_t{bytes[off]} << 24) | (std::uint32_t{bytes[off + 1]} << 16) |
               (std::uint32_t{bytes[off + 2]} << 8) | bytes[off + 3];
    }
    void setRightChild(std::int64_t page, std::int64_t to) {
        const std::string b = u32(static_cast<std::uint32_t>(to));
        std::copy(b.begin(), b.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at(page) + 8));
    }
};

LibraryTree writeLibraryTree(const std::filesystem::path& path) {
    LibraryTree t;
    {
        Lite lite(path);
        lite.Exec("PRAGMA page_size=512");
        lite.Exec("CREATE TABLE t(a)");
        lite.Exec("WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 6000) "
                  "INSERT INTO t SELECT i FROM c");
        t.root = lite.QueryInt("SELECT rootpage FROM sqlite_schema WHERE name = 't'");
        t.pages = lite.QueryInt("PRAGMA page_count");
    }
    t.bytes = ReadBytes(path);
    const std::size_t root = t.at(t.root);
    EXPECT_EQ(t.bytes[root], 5) << "the root is an interior page";
    t.child = t.u32At(root + ((std::size_t{t.bytes[root + 12]} << 8) | t.bytes[root + 13]));
    EXPECT_EQ(t.bytes[t.at(t.child)], 5) << "the root's first child is an interior page";
    return t;
}

// Damage done to real files: each ends in an error that says what was being
// read, never in a shorter table that looks whole.
TEST(SqliteDamaged, DamagedLibraryFilesFailNamingWhatWasRead) {
    TempDir dir;
    const LibraryTree tree = writeLibraryTree(dir / "whole.db");
    ASSERT_EQ(ReadWithReader(dir / "whole.db", "t").size(), 6000u);
    struct LibCase {
        std::string what;
        std::function<void(LibraryTree&)> damage;
        std::string open_err;  // empty: Open succeeds
        std::string scan_err;
    };
    auto pageSizeField = [](std::uint16_t v) {
        return [v](LibraryTree& t) {
            t.bytes[16] = static_cast<std::uint8_t>(v >> 8);
            t.bytes[17] = static_cast<std::uint8_t>(v);
        };
    };
    const LibCase cases[] = {
        {"page size 0", pageSizeField(0), "malformed header: page size 0", ""},
        {"page size 3", pageSizeField(3), "malformed header: page size 3", ""},
        {"page size 99", pageSizeField(99), "malformed header: page size 99", ""},
        {"root pointing to itself", [](LibraryTree& t) { t.setRightChild(t.root, t.root); }, "",
         fmt::format("b-tree cycle: page {} leads back to page {}", tree.root, tree.root)},
        {"child pointing back to the root", [](LibraryTree& t) { t.setRightChild(t.child, t.root); }, "",
         fmt::format("b-tree cycle: page {} leads back to page {}", tree.child, tree.root)},
        {"file cut inside its last page", [](LibraryTree& t) { t.bytes.resize(t.bytes.size() - 100); }, "",
         fmt::format("read page {}: unexpected end of file", tree.pages)},
    };
    int n = 0;
    for (const LibCase& c : cases) {
        SCOPED_TRACE(c.what);
        LibraryTree damaged = tree;
        c.damage(damaged);
        const auto path = dir / fmt::format("lib{}.db", n++);
        WriteBytes(path, damaged.bytes);
        const Outcome got = openAndScan(path);
        EXPECT_EQ(got.open_err, c.open_err);
        EXPECT_EQ(got.scan_err, c.scan_err);
        EXPECT_LT(got.rowids.size(), 6000u);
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
        EXPECT_EQ(gone.error().message(), "read page 40: unexpected end of file");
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
