// A small read-only reader of SQLite 3 database files: it lists the tables of
// the schema on page 1 and walks a rowid table's b-tree, handing every row to
// a caller's function. No SQL, no indexes, no page cache, no writing; whatever
// the file holds, it never reads outside a page or a record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sqlite/value.h"

namespace sonarik::sqlite {

// The text of the error for a read that meets the end of the file.
inline constexpr std::string_view kEndOfFile = "unexpected end of file";

// Called once per row with its rowid and its values in column order. The
// values are valid only during the call: copy what must outlive it. A failure
// returned here ends the scan and is what Scan returns.
using RowFunc = std::function<Status(std::int64_t rowid, std::span<const Value> values)>;

class DB;

// Opens a database file read-only, checks its header and loads the table list
// from the schema. Fails with "read header: %w", "not a SQLite 3 database",
// "malformed header: ..." for page sizes the format does not allow, a schema
// walk's error, or the platform's error for opening; the file is closed on
// every failure.
Result<DB> Open(const std::filesystem::path& path);

// One open database file. Used by one task at a time; movable, not copyable.
class DB {
public:
    DB(DB&&) noexcept;
    DB& operator=(DB&&) noexcept;
    ~DB();

    // Every table of the schema, each name once, in the order of the schema's rows.
    const std::vector<std::string>& Tables() const { return names_; }

    // True when the schema lists a table of exactly this name (case-sensitive).
    bool HasTable(std::string_view name) const;

    // Calls fn for every row of the table, in ascending rowid order. Fails with
    // "no such table: %s", "read page %d: %w", a damaged page's or a cycle's
    // error naming the page, or fn's own error unchanged.
    // A table declared WITHOUT ROWID yields no rows. The DB stays usable after
    // a failed scan.
    Status Scan(std::string_view name, const RowFunc& fn);

    // Closes the file; the result of the close. Scans after it fail.
    Status Close();

    // Bytes per page, and the part of each page not reserved at its end.
    std::int64_t PageSize() const { return page_size_; }
    std::int64_t UsableSize() const { return usable_; }

    // Deepest b-tree walked: no real database comes near it, and the limit keeps
    // a crafted chain of interior pages from growing the walk without bound.
    static constexpr int kMaxDepth = 64;

private:
    struct File;
    class Walk;
    friend Result<DB> Open(const std::filesystem::path& path);

    DB();
    Status loadSchema();
    Status readPage(std::int64_t n, std::vector<std::uint8_t>& page);
    Status walk(std::int64_t root, const RowFunc& fn);

    std::unique_ptr<File> f_;
    std::int64_t page_size_ = 0;
    std::int64_t usable_ = 0;
    std::int64_t file_size_ = 0;  // bounds a payload's size and so its overflow chain
    std::map<std::string, std::int64_t, std::less<>> tables_;  // name -> root page
    std::vector<std::string> names_;
};

}  // namespace sonarik::sqlite
