// Helpers for the reader's tests: a temporary folder, a thin wrapper over the
// real SQLite library that writes the databases the tests read, both ways of
// reading a table back (library and reader), and a builder of hand-made
// database images for damaged files that the library would never write.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "sqlite/reader.h"

namespace sonarik::sqlite::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// One row as both readers see it.
struct Row {
    std::int64_t rowid = 0;
    std::vector<Value> values;
    bool operator==(const Row&) const = default;
};
void PrintTo(const Row& row, std::ostream* os);
std::string Describe(const Value& v);

// A database written through libsqlite3; every call aborts the test on failure.
class Lite {
public:
    explicit Lite(const std::filesystem::path& path);
    ~Lite();
    Lite(const Lite&) = delete;
    Lite& operator=(const Lite&) = delete;

    void Exec(const std::string& sql);
    // Inserts values (bound by position) into table; rowid 0 lets SQLite choose.
    void Insert(const std::string& table, const std::vector<Value>& values, std::int64_t rowid = 0);
    std::int64_t QueryInt(const std::string& sql);
    // Sets the bytes reserved at the end of each page; only an empty file takes it.
    void ReserveBytes(int n);
    void Close();
    sqlite3* handle() { return db_; }

private:
    sqlite3_stmt* prepared(const std::string& sql);
    sqlite3* db_ = nullptr;
    std::map<std::string, sqlite3_stmt*> statements_;  // kept for repeated inserts
};

// Every row of table in rowid order, read with libsqlite3 ("SELECT rowid, *").
std::vector<Row> ReadWithLibrary(const std::filesystem::path& path, const std::string& table);
// Every row of table read with the reader; fails the test on an error.
std::vector<Row> ReadWithReader(const std::filesystem::path& path, const std::string& table);
// Reads table with both at once, row by row, and compares. The reader's row may
// stop early where the library fills in nulls (rows written before ADD COLUMN),
// and the column ipk (INTEGER PRIMARY KEY, -1 for none) arrives as null.
::testing::AssertionResult SameRowsAsLibrary(const std::filesystem::path& path, const std::string& table,
                                             int ipk = -1, std::size_t* rows = nullptr);

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// The record encoding of values, as SQLite writes it (smallest integer types,
// 8 and 9 for 0 and 1).
std::string EncodeVarint(std::uint64_t v);
std::string EncodeRecord(const std::vector<Value>& values);
// A leaf cell kept whole on its page: payload size, rowid, payload.
std::string LeafCell(std::int64_t rowid, const std::string& payload);

// A database image built page by page. Page 1 carries the 100-byte file
// header; the header's page-size field and reserved byte can be set freely.
class Image {
public:
    explicit Image(int page_size, int reserved = 0);
    void SetHeaderPageSize(std::uint16_t field);
    // A table leaf page holding cells (placed from the end of the page).
    void Leaf(int page, const std::vector<std::string>& cells);
    // A table interior page with the given child pointers and right-most child.
    void Interior(int page, const std::vector<std::uint32_t>& children, std::uint32_t right);
    // Raw bytes at an offset of a page, the page created if needed.
    void Put(int page, std::size_t offset, const std::string& bytes);
    // A schema on page 1 listing the tables name -> root page.
    void Schema(const std::vector<std::pair<std::string, std::int64_t>>& tables);
    // Leaves the last bytes out of the written file, as a copy cut short would.
    void Cut(std::size_t bytes) { cut_ = bytes; }
    void WriteTo(const std::filesystem::path& path) const;

private:
    std::vector<std::uint8_t>& page(int n);
    int page_size_;
    std::size_t cut_ = 0;
    std::vector<std::vector<std::uint8_t>> pages_;
};

}  // namespace sonarik::sqlite::testing
