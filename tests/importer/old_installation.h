// Helpers for the import tests: old installations' databases written through
// the real SQLite library, a store in a temporary folder, the day files read
// back whole, and waiting for an import to end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "importer/manager.h"
#include "sqlite/value.h"
#include "store/store.h"

namespace sonarik::importer::testing {

using sqlite::Value;

// A database written through libsqlite3; every failure fails the test.
class OldDB {
public:
    explicit OldDB(const std::filesystem::path& path);
    ~OldDB();
    OldDB(const OldDB&) = delete;
    OldDB& operator=(const OldDB&) = delete;

    void Exec(const std::string& sql);
    // INSERT INTO table VALUES(?, ...) with the values bound in order.
    void Insert(const std::string& table, const std::vector<Value>& values);
    void Begin() { Exec("BEGIN"); }
    void Commit() { Exec("COMMIT"); }
    void Close();

    // The tables of an old installation: ipmapping, useragents, countries.
    void CreateLookups();
    // radioN_listeners_M with its seven columns, or radioN_peaks with three.
    void CreateSessionsTable(const std::string& name);
    void CreatePeaksTable(const std::string& name);

private:
    sqlite3* db_ = nullptr;
    std::map<std::string, sqlite3_stmt*> statements_;
};

// The lines of every day file under dir, keyed "kind/date.ndjson".
using DayFiles = std::map<std::string, std::vector<std::string>>;
DayFiles ReadDayFiles(const std::string& dir);

std::unique_ptr<Store> OpenStore(const std::string& dir);
// The stream the web front would create for imported history; its ID.
std::string ImportedStream(Store& store);

// Waits (up to a minute) for the import to end; its final status.
ImportStatus WaitDone(const Manager& m);

// An instant from RFC 3339 text.
Instant At(const char* rfc3339);

}  // namespace sonarik::importer::testing
