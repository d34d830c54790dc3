// Old installations written with libsqlite3, and reading back what the import wrote.
#include "old_installation.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "base/files.h"

namespace sonarik::importer::testing {

namespace fs = std::filesystem;

// Writes SQLite databases for the import tests through libsqlite3, then reads an import's output
// back as lines a test can compare. Tables are created and rows inserted over one connection,
// which is closed before the import opens the file. Prepared inserts are shared through a map
// keyed by their SQL text, and running plain SQL or closing empties it. Failures are recorded
// without stopping the test, so the code carries on after them.
OldDB::OldDB(const fs::path& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "open " << path << ": " << sqlite3_errmsg(db_);
    }
    // With no rollback journal and no waiting for the disk, bulk rows go in quickly, but ROLLBACK
    // has undefined behaviour on this connection.
    Exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF");
}

OldDB::~OldDB() { Close(); }

void OldDB::Close() {
    // Statements go before the connection: sqlite3_close_v2 would otherwise keep it open until the
    // last one is finalized. Clearing the map and the pointer lets the destructor run harmlessly
    // after an explicit Close.
    for (auto& [sql, st] : statements_) sqlite3_finalize(st);
    statements_.clear();
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = nullptr;
}

void OldDB::Exec(const std::string& sql) {
    for (auto& [text, st] : statements_) sqlite3_finalize(st);  // a schema change makes them stale
    statements_.clear();
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << (err ? err : "?");
        sqlite3_free(err);
    }
}

void OldDB::Insert(const std::string& table, const std::vector<Value>& values) {
    std::string sql = "INSERT INTO \"" + table + "\" VALUES(";
    for (std::size_t i = 0; i < values.size(); ++i) sql += i ? ",?" : "?";
    sql += ")";
    // A reference into the map, so preparing fills the cached slot itself. The key holds the table
    // and the number of values: three values end in VALUES(?,?,?).
    sqlite3_stmt*& st = statements_[sql];
    if (st == nullptr && sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
        statements_.erase(sql);
        return;
    }
    // A statement that has been stepped refuses new bindings until it is reset.
    sqlite3_reset(st);
    int at = 1;
    for (const Value& v : values) {
        // The case numbers follow the order of Value's alternatives and must change with it.
        switch (v.index()) {
            case 0: sqlite3_bind_null(st, at); break;
            case 1: sqlite3_bind_int64(st, at, std::get<std::int64_t>(v)); break;
            case 2: sqlite3_bind_double(st, at, std::get<double>(v)); break;
            case 3: {
                const auto& s = std::get<std::string>(v);
                sqlite3_bind_text(st, at, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
                break;
            }
            default: {
                const auto& b = std::get<sqlite::Blob>(v);
                sqlite3_bind_blob(st, at, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
            }
        }
        ++at;
    }
    if (sqlite3_step(st) != SQLITE_DONE) ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
}

void OldDB::CreateLookups() {
    Exec("CREATE TABLE ipmapping(id INTEGER PRIMARY KEY AUTOINCREMENT, ip TEXT UNIQUE)");
    Exec("CREATE TABLE useragents(id INTEGER PRIMARY KEY AUTOINCREMENT, agent TEXT)");
    Exec("CREATE TABLE countries(id INTEGER PRIMARY KEY, name TEXT, iso TEXT)");
}

void OldDB::CreateSessionsTable(const std::string& name) {
    Exec("CREATE TABLE \"" + name +
         "\"(id INTEGER PRIMARY KEY, ip INTEGER, listener INTEGER, start INTEGER, end INTEGER,"
         " agent INTEGER, country INTEGER)");
    // Index pages mix with the table's as rows arrive, so a test that needs the table's leaves
    // last in the file creates its table without this.
    Exec("CREATE INDEX \"" + name + "_start\" ON \"" + name + "\"(start)");
}

void OldDB::CreatePeaksTable(const std::string& name) {
    Exec("CREATE TABLE \"" + name + "\"(id INTEGER PRIMARY KEY, listeners INTEGER, time INTEGER)");
}

DayFiles ReadDayFiles(const std::string& dir) {
    DayFiles out;
    for (const char* kind : {kSamplesDir, kSessionsDir}) {
        std::error_code ec;
        // With the error code, a folder that doesn't exist yields no entries instead of throwing.
        for (const auto& e : fs::directory_iterator(fs::path(dir) / kind, ec)) {
            auto text = ReadFile(e.path().string());
            EXPECT_TRUE(text) << e.path();
            if (!text) continue;
            EXPECT_TRUE(text->empty() || text->back() == '\n') << e.path() << " ends mid-line";
            auto& lines = out[std::string(kind) + "/" + e.path().filename().string()];
            std::size_t start = 0;
            // "a\nb\n" gives "a" and "b": start then equals the size, 4, so no empty line follows
            // the final newline.
            while (start < text->size()) {
                std::size_t nl = text->find('\n', start);
                if (nl == std::string::npos) nl = text->size();
                lines.push_back(text->substr(start, nl - start));
                start = nl + 1;
            }
        }
    }
    return out;
}

std::unique_ptr<Store> OpenStore(const std::string& dir) {
    auto s = Store::Open(dir);
    EXPECT_TRUE(s) << (s ? "" : s.error().message());
    return s ? std::move(*s) : nullptr;
}

std::string ImportedStream(Store& store) {
    Stream s;
    s.StationID = store.PrimaryStation().ID;
    s.Name = "Imported history";
    s.Type = kIcecast;
    s.Host = "imported";
    s.Port = 8000;
    return store.SaveStream(s).first.ID;
}

ImportStatus WaitDone(const Manager& m) {
    // A guard against a hang, not a speed goal: a sanitized build on a busy
    // machine takes well over a minute for the largest import here.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(4);
    ImportStatus st = m.GetStatus();
    while (!st.Done && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        st = m.GetStatus();
    }
    EXPECT_TRUE(st.Done) << "the import did not end within four minutes";
    // After a timeout this is the last status seen, with Done still false.
    return st;
}

Instant At(const char* rfc3339) {
    auto t = ParseRFC3339(rfc3339);
    EXPECT_TRUE(t) << rfc3339;
    // Text that doesn't parse fails the test and gives a default Instant.
    return t.value_or(Instant());
}

}  // namespace sonarik::importer::testing
