// Test helpers: temporary folders, databases written and read by libsqlite3,
// and hand-made database images (see sqlite_test_util.h).
#include "sqlite_test_util.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

namespace sonarik::sqlite::testing {

// Two random numbers in the name keep test processes running side by side apart.
// create_directories throws if the folder can't be made, so a test doesn't go on without one.
TempDir::TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / ("sonarik-sqlite-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    // The error_code overload keeps remove_all from throwing on a file system error, which inside
    // a destructor would end the process. A folder that can't be removed is left behind.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

// The cases follow the order of alternatives in Value: null, integer, float, text, blob. bindValue
// and EncodeRecord switch on the same index, so a reordered Value means changing all three. Long
// text is cut to 40 bytes, but the size printed is the full one.
std::string Describe(const Value& v) {
    switch (v.index()) {
        case 0: return "null";
        case 1: return "int " + std::to_string(std::get<std::int64_t>(v));
        case 2: return fmt::format("float {}", std::get<double>(v));
        case 3: {
            const auto& s = std::get<std::string>(v);
            return fmt::format("text({}) {:?}", s.size(), s.size() > 40 ? s.substr(0, 40) + "..." : s);
        }
        default: return fmt::format("blob({})", std::get<Blob>(v).size());
    }
}

// GoogleTest finds this function by argument-dependent lookup, so a failed comparison of rows
// prints their values. SameRowsAsLibrary calls it directly for its own message.
void PrintTo(const Row& row, std::ostream* os) {
    *os << "rowid " << row.rowid << " [";
    for (std::size_t i = 0; i < row.values.size(); ++i) *os << (i ? ", " : "") << Describe(row.values[i]);
    *os << "]";
}

Lite::Lite(const std::filesystem::path& path) {
    // SQLite normally hands back a handle even when opening fails, which lets sqlite3_errmsg
    // explain the error and still needs closing. The failure is recorded without leaving the
    // constructor.
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "sqlite3_open_v2 " << path << ": " << sqlite3_errmsg(db_);
    }
    Exec("PRAGMA synchronous=OFF");  // test files need no durability
}

Lite::~Lite() { Close(); }

// Statements are finalized before the connection, because sqlite3_close_v2 would otherwise keep it
// alive behind the scenes until the last one is gone. Clearing db_ lets the destructor run after
// an explicit Close without closing twice.
void Lite::Close() {
    for (auto& [sql, st] : statements_) sqlite3_finalize(st);
    statements_.clear();
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = nullptr;
}

sqlite3_stmt* Lite::prepared(const std::string& sql) {
    // The lookup adds a null entry for new text, so null means not prepared yet. The reference
    // stays valid because std::map doesn't move its nodes, and SQLite writes the new statement
    // straight into the map. A failed entry is erased so the next call tries again.
    auto& st = statements_[sql];
    if (st == nullptr && sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
        statements_.erase(sql);
        return nullptr;
    }
    // A statement has to be reset before new values can be bound to it. Reset keeps the old
    // bindings, which is harmless here because Insert binds every parameter again.
    sqlite3_reset(st);
    return st;
}

// Any statement pointer taken from prepared() before this call is dead after it.
void Lite::Exec(const std::string& sql) {
    // Statements that change the schema make cached inserts stale.
    for (auto& [text, st] : statements_) sqlite3_finalize(st);
    statements_.clear();
    char* err = nullptr;
    // SQLite allocates the message itself, so it goes back through sqlite3_free rather than delete
    // or free.
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << (err ? err : "?");
        sqlite3_free(err);
    }
}

namespace {

// Parameter numbers start at 1, while the column numbers taken by columnValue start at 0.
void bindValue(sqlite3_stmt* st, int i, const Value& v) {
    switch (v.index()) {
        case 0: sqlite3_bind_null(st, i); break;
        case 1: sqlite3_bind_int64(st, i, std::get<std::int64_t>(v)); break;
        case 2: sqlite3_bind_double(st, i, std::get<double>(v)); break;
        case 3: {
            const auto& s = std::get<std::string>(v);
            // SQLITE_TRANSIENT makes SQLite take its own copy, so the value needn't outlive this
            // call.
            sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
            break;
        }
        default: {
            const auto& b = std::get<Blob>(v);
            sqlite3_bind_blob(st, i, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
            break;
        }
    }
}

Value columnValue(sqlite3_stmt* st, int i) {
    switch (sqlite3_column_type(st, i)) {
        case SQLITE_INTEGER: return sqlite3_column_int64(st, i);
        case SQLITE_FLOAT: return sqlite3_column_double(st, i);
        case SQLITE_TEXT: {
            // The text pointer is fetched before the byte count, the order SQLite asks for, since
            // fetching text may convert the value and change its length. Using the count keeps
            // zero bytes inside the text.
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
            return std::string(p, p + sqlite3_column_bytes(st, i));
        }
        case SQLITE_BLOB: {
            // A zero-length blob comes back as a null pointer with size 0, which gives an empty
            // Blob and not a null value.
            const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, i));
            return Blob(p, p + sqlite3_column_bytes(st, i));
        }
        default: return std::monostate{};
    }
}

}  // namespace

// Builds the same SQL text for the same table, number of values and use of rowid, so repeated
// inserts find their statement in the cache. Two values with a rowid into t(a,b) give INSERT INTO
// "t"(rowid,"a","b") VALUES(?,?,?). Without a rowid no columns are named, so values must match the
// table's full column list.
void Lite::Insert(const std::string& table, const std::vector<Value>& values, std::int64_t rowid) {
    std::string sql = "INSERT INTO \"" + table + "\"";
    if (rowid != 0) {
        // Name the rowid column explicitly; values then fill the table's columns in order.
        sqlite3_stmt* info = prepared("SELECT * FROM \"" + table + "\" LIMIT 0");
        sql += "(rowid";
        for (int i = 0; info != nullptr && i < static_cast<int>(values.size()); ++i) {
            sql += ",\"" + std::string(sqlite3_column_name(info, i)) + "\"";
        }
        sql += ")";
    }
    sql += " VALUES(";
    if (rowid != 0) sql += "?,";
    for (std::size_t i = 0; i < values.size(); ++i) sql += i ? ",?" : "?";
    sql += ")";
    sqlite3_stmt* st = prepared(sql);
    if (st == nullptr) return;
    // When a rowid is given it takes parameter 1 and the values start at 2; otherwise they start
    // at 1.
    int at = 1;
    if (rowid != 0) sqlite3_bind_int64(st, at++, rowid);
    for (const auto& v : values) bindValue(st, at++, v);
    if (sqlite3_step(st) != SQLITE_DONE) ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
    // Resetting right away ends the statement's use of the database instead of leaving that to the
    // next insert.
    sqlite3_reset(st);
}

// Reads the first column of the first row. A query that fails or returns no row records a test
// failure and gives -1, which a query may also return as a real result.
std::int64_t Lite::QueryInt(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    std::int64_t out = -1;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
        out = sqlite3_column_int64(st, 0);
    } else {
        ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
    }
    sqlite3_finalize(st);
    return out;
}

void Lite::ReserveBytes(int n) {
    // The size is passed by address because SQLite also hands the previous setting back through
    // it.
    if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_RESERVE_BYTES, &n) != SQLITE_OK) {
        ADD_FAILURE() << "SQLITE_FCNTL_RESERVE_BYTES " << n << ": " << sqlite3_errmsg(db_);
    }
}

std::vector<Row> ReadWithLibrary(const std::filesystem::path& path, const std::string& table) {
    std::vector<Row> rows;
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    const std::string sql = "SELECT rowid, * FROM \"" + table + "\" ORDER BY rowid";
    // When this fails st stays null, so the loop below is skipped and the caller gets no rows
    // along with the recorded failure.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
    }
    while (st != nullptr && sqlite3_step(st) == SQLITE_ROW) {
        Row row{sqlite3_column_int64(st, 0), {}};
        // Column 0 is the rowid selected in front of the star, so the table's own columns start at
        // 1.
        for (int i = 1; i < sqlite3_column_count(st); ++i) row.values.push_back(columnValue(st, i));
        rows.push_back(std::move(row));
    }
    sqlite3_finalize(st);
    sqlite3_close_v2(db);
    return rows;
}

std::vector<Row> ReadWithReader(const std::filesystem::path& path, const std::string& table) {
    std::vector<Row> rows;
    auto db = Open(path);
    if (!db) {
        ADD_FAILURE() << "Open " << path << ": " << db.error().message();
        return rows;
    }
    auto scanned = db->Scan(table, [&](std::int64_t rowid, std::span<const Value> values) -> Status {
        // Each row is copied out of the span into an owned Row. If the scan fails later, the rows
        // gathered so far are still returned.
        rows.push_back(Row{rowid, {values.begin(), values.end()}});
        return Ok();
    });
    if (!scanned) ADD_FAILURE() << "Scan " << table << ": " << scanned.error().message();
    EXPECT_TRUE(db->Close());
    return rows;
}

::testing::AssertionResult SameRowsAsLibrary(const std::filesystem::path& path, const std::string& table, int ipk,
                                             std::size_t* rows) {
    // The library's statement is stepped from inside the reader's scan callback, so one row of
    // each is compared at a time and the table isn't loaded whole. The mismatch text holds the
    // verdict: empty means equal so far.
    sqlite3* lib = nullptr;
    sqlite3_open_v2(path.c_str(), &lib, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    const std::string sql = "SELECT rowid, * FROM \"" + table + "\" ORDER BY rowid";
    if (sqlite3_prepare_v2(lib, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(lib);
        return ::testing::AssertionFailure() << sql << ": " << sqlite3_errmsg(lib);
    }
    std::size_t n = 0;
    std::string mismatch;
    Row want;
    auto db = Open(path);
    if (!db) mismatch = "Open: " + db.error().message();
    // When opening failed, the empty Status only fills the place of a result. mismatch is already
    // set then, so scanned isn't looked at.
    auto scanned = !db ? Status() : db->Scan(table, [&](std::int64_t rowid, std::span<const Value> got) -> Status {
        if (sqlite3_step(st) != SQLITE_ROW) {
            mismatch = fmt::format("row {}: the library has no more rows, the reader has rowid {}", n, rowid);
            return Fail("mismatch");
        }
        want.rowid = sqlite3_column_int64(st, 0);
        want.values.clear();
        for (int i = 1; i < sqlite3_column_count(st); ++i) want.values.push_back(columnValue(st, i));
        // SQLite stores null for an INTEGER PRIMARY KEY, because the rowid holds the value, but a
        // query returns the rowid there. Blanking the column makes both sides agree.
        if (ipk >= 0 && ipk < static_cast<int>(want.values.size())) want.values[ipk] = std::monostate{};
        // Only nulls at the end are dropped, and only down to the reader's length: a library row
        // (1, 2, null) matches a reader row (1, 2). A missing column with a non-null default still
        // counts as a mismatch. The key is blanked first, so it can be dropped here too.
        while (want.values.size() > got.size() && std::holds_alternative<std::monostate>(want.values.back())) {
            want.values.pop_back();
        }
        // Giving std::equal both end iterators makes rows of different length unequal.
        if (rowid != want.rowid || !std::equal(got.begin(), got.end(), want.values.begin(), want.values.end())) {
            const Row have{rowid, {got.begin(), got.end()}};
            std::ostringstream os;
            os << "row " << n << ": reader ";
            PrintTo(have, &os);
            os << ", library ";
            PrintTo(want, &os);
            mismatch = os.str();
            return Fail("mismatch");
        }
        ++n;
        return Ok();
    });
    // The callback's Fail may come back as the scan's error as well, so the detailed text found
    // there takes precedence over it.
    if (mismatch.empty() && !scanned) mismatch = "Scan: " + scanned.error().message();
    // One more step after a complete scan catches rows that the reader left out.
    if (mismatch.empty() && sqlite3_step(st) == SQLITE_ROW) {
        mismatch = fmt::format("the reader stopped after {} rows, the library has more", n);
    }
    sqlite3_finalize(st);
    sqlite3_close_v2(lib);
    // The count covers matching rows and is set on a mismatch too.
    if (rows != nullptr) *rows = n;
    if (!mismatch.empty()) return ::testing::AssertionFailure() << table << ": " << mismatch;
    return ::testing::AssertionSuccess();
}

// A file that can't be opened gives an empty vector, with no failure recorded.
std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string EncodeVarint(std::uint64_t v) {
    // The ninth byte holds 8 full bits and no continuation flag, so it is taken off first. The
    // other 56 bits fill eight bytes that all have the top bit set; ~0 becomes nine 0xff bytes.
    if (v > 0x00ffffffffffffffULL) {  // nine bytes: eight groups of 7 bits, then 8 bits
        std::string out(9, '\0');
        out[8] = static_cast<char>(v & 0xff);
        v >>= 8;
        for (int i = 7; i >= 0; --i) {
            out[i] = static_cast<char>((v & 0x7f) | 0x80);
            v >>= 7;
        }
        return out;
    }
    std::string rev;
    // Groups are collected lowest first and reversed at the end, so the first one added is the
    // last byte and goes without the continuation bit. 300 gives 0x2c, then 0x82, and is returned
    // as 82 2c. The loop runs once even for 0, which needs one byte.
    do {
        rev += static_cast<char>((v & 0x7f) | (rev.empty() ? 0 : 0x80));
        v >>= 7;
    } while (v != 0);
    return {rev.rbegin(), rev.rend()};
}

namespace {

// Keeps the low n bytes, so a negative integer cast to unsigned stays in two's complement: -100 in
// one byte is 0x9c.
void appendBigEndian(std::string& out, std::uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

}  // namespace

// Serial types and bodies are gathered in separate strings because a record puts all types in its
// header, ahead of the first body.
std::string EncodeRecord(const std::vector<Value>& values) {
    std::string types;
    std::string body;
    for (const auto& v : values) {
        switch (v.index()) {
            case 0: types += EncodeVarint(0); break;
            case 1: {
                const std::int64_t i = std::get<std::int64_t>(v);
                if (i == 0 || i == 1) {
                    types += EncodeVarint(8 + i);
                    break;
                }
                static constexpr int kSizes[] = {1, 2, 3, 4, 6, 8};
                for (int t = 0; t < 6; ++t) {
                    const int bits = kSizes[t] * 8;
                    // The first width whose signed range holds the value wins: -30000 is outside
                    // -128..127 but inside -32768..32767, so it gets type 2 and the bytes 8a d0.
                    // The test for 64 bits comes first because the bounds for that width can't be
                    // computed in an int64.
                    if (bits == 64 || (i >= -(std::int64_t{1} << (bits - 1)) && i < (std::int64_t{1} << (bits - 1)))) {
                        types += EncodeVarint(t + 1);
                        appendBigEndian(body, static_cast<std::uint64_t>(i), kSizes[t]);
                        break;
                    }
                }
                break;
            }
            case 2:
                types += EncodeVarint(7);
                appendBigEndian(body, std::bit_cast<std::uint64_t>(std::get<double>(v)), 8);
                break;
            case 3: {
                const auto& s = std::get<std::string>(v);
                // Odd types from 13 are text and even ones from 12 are blobs, with the length in
                // the rest: "text" gets 21, a three-byte blob 18.
                types += EncodeVarint(13 + 2 * s.size());
                body += s;
                break;
            }
            default: {
                const auto& b = std::get<Blob>(v);
                types += EncodeVarint(12 + 2 * b.size());
                body.append(b.begin(), b.end());
                break;
            }
        }
    }
    // The header size counts its own varint. With 126 bytes of types it is 127 and fits one byte;
    // with 127 it would be 128, which takes two bytes, so the size becomes 127 + 2 = 129.
    std::size_t header = types.size() + 1;
    if (EncodeVarint(header).size() > 1) header = types.size() + EncodeVarint(types.size() + 2).size();
    return EncodeVarint(header) + types + body;
}

// A negative rowid is encoded as a large unsigned number and takes nine bytes.
std::string LeafCell(std::int64_t rowid, const std::string& payload) {
    return EncodeVarint(payload.size()) + EncodeVarint(static_cast<std::uint64_t>(rowid)) + payload;
}

Image::Image(int page_size, int reserved) : page_size_(page_size) {
    auto& first = page(1);
    // The literal has 15 characters; the sixteenth byte copied is its terminating zero, which
    // belongs to the file signature.
    std::memcpy(first.data(), "SQLite format 3", 16);
    // The field has 16 bits, too few for 65536, so the format writes that size as 1.
    SetHeaderPageSize(static_cast<std::uint16_t>(page_size == 65536 ? 1 : page_size));
    first[18] = first[19] = 1;
    first[20] = static_cast<std::uint8_t>(reserved);
}

// Changes the header field alone. The pages of the image keep page_size_, so the two can be made
// to disagree.
void Image::SetHeaderPageSize(std::uint16_t field) {
    page(1)[16] = static_cast<std::uint8_t>(field >> 8);
    page(1)[17] = static_cast<std::uint8_t>(field & 0xff);
}

// Pages count from 1, and asking for page n also creates the zero-filled pages before it. A call
// that adds pages may move the list, so a reference from an earlier call shouldn't be kept across
// it.
std::vector<std::uint8_t>& Image::page(int n) {
    if (static_cast<int>(pages_.size()) < n) pages_.resize(n, std::vector<std::uint8_t>(page_size_, 0));
    return pages_[n - 1];
}

// The bytes must fit between offset and the end of the page, since they are copied without a
// bounds check.
void Image::Put(int n, std::size_t offset, const std::string& bytes) {
    auto& p = page(n);
    std::memcpy(p.data() + offset, bytes.data(), bytes.size());
}

namespace {

// Keeps the low 16 bits, so 65536 becomes 0, which is how the format writes a cell area starting
// at 65536 on an empty page of that size.
std::string u16(std::size_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v & 0xff)}; }
std::string u32(std::uint32_t v) {
    std::string out;
    appendBigEndian(out, v, 4);
    return out;
}

}  // namespace

// Cells are packed downwards from the page end while their pointers grow upwards from byte 8 of
// the page header. On a 512-byte page, cells of 10 and 20 bytes land at 502 and 482. Pointers keep
// the order given, so callers pass cells in rowid order, and both areas must fit the page.
void Image::Leaf(int n, const std::vector<std::string>& cells) {
    // The b-tree header of page 1 starts behind the 100-byte file header.
    const std::size_t h = n == 1 ? 100 : 0;
    std::size_t end = page_size_;
    Put(n, h, std::string(1, 13) + u16(0) + u16(cells.size()));
    for (std::size_t i = 0; i < cells.size(); ++i) {
        end -= cells[i].size();
        Put(n, end, cells[i]);
        Put(n, h + 8 + 2 * i, u16(end));
    }
    Put(n, h + 5, u16(end));
}

// An interior header is 12 bytes, four more than a leaf's, because the right-most child sits at
// byte 8. Cell keys are just 1, 2, 3 and so on, not taken from the child pages, and child numbers
// are written as given, so they may point anywhere.
void Image::Interior(int n, const std::vector<std::uint32_t>& children, std::uint32_t right) {
    const std::size_t h = n == 1 ? 100 : 0;
    std::size_t end = page_size_;
    Put(n, h, std::string(1, 5) + u16(0) + u16(children.size()));
    Put(n, h + 8, u32(right));
    for (std::size_t i = 0; i < children.size(); ++i) {
        const std::string cell = u32(children[i]) + EncodeVarint(i + 1);
        end -= cell.size();
        Put(n, end, cell);
        Put(n, h + 12 + 2 * i, u16(end));
    }
    Put(n, h + 5, u16(end));
}

// Each row holds type, name, table name, root page and SQL, and every table is declared with
// columns a and b. Names go into the SQL unquoted, so they must be plain identifiers.
void Image::Schema(const std::vector<std::pair<std::string, std::int64_t>>& tables) {
    std::vector<std::string> cells;
    std::int64_t rowid = 1;
    for (const auto& [name, root] : tables) {
        cells.push_back(LeafCell(rowid++, EncodeRecord({std::string("table"), name, name, root,
                                                        "CREATE TABLE " + name + "(a,b)"})));
    }
    Leaf(1, cells);
}

void Image::WriteTo(const std::filesystem::path& path) const {
    std::vector<std::uint8_t> bytes;
    for (const auto& p : pages_) bytes.insert(bytes.end(), p.begin(), p.end());
    // The cut is limited to the image's size, because a larger one would wrap the unsigned
    // subtraction; it then leaves an empty file.
    bytes.resize(bytes.size() - std::min(cut_, bytes.size()));
    WriteBytes(path, bytes);
}

}  // namespace sonarik::sqlite::testing
