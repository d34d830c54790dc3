// Run: cmake -S . -B build-rel -DCMAKE_BUILD_TYPE=Release -DSONARIK_BENCH=ON && cmake --build build-rel -j2 --target importer_bench && build-rel/bench/importer/importer_bench
//
// The SQLite reader's full scan of an old installation's database against
// libsqlite3 reading the same tables, and a whole import of it (1,000,000 session rows,
// 500,000 peaks rows, with its lookup tables) into a fresh data directory,
// against merely scanning the same tables with the reader and with libsqlite3,
// in the same run. Between them, the steps of the import measured alone (rows
// into records, records into JSON lines, writing the resulting day files from
// memory) show where the time goes.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "importer/manager.h"
#include "importer/rows.h"
#include "model/json.h"
#include "sqlite/reader.h"
#include "store/store.h"

namespace {

using namespace sonarik;
using namespace sonarik::importer;
namespace fs = std::filesystem;

// importWhole compares the manager's totals with kSessions and kSamples exactly, so every
// generated row has to be one the import accepts.
constexpr int kSessions = 1'000'000;
constexpr int kSamples = 500'000;
// The sessions draw their lookup ids from 1 up to these three sizes, which match the ids SQLite
// hands out in freshly created tables.
constexpr int kIPs = 50'000;
constexpr int kAgents = 2'000;
constexpr int kCountries = 250;
// An odd number gives median() a true middle value: with 3 rounds it takes index 1 of the sorted
// times.
constexpr int kRounds = 3;
// The SQL in generate() spells these table names out again, so a rename has to be made in both
// places.
const char* const kLookupTables[] = {"ipmapping", "useragents", "countries"};
const char* const kSessionsTable = "radio1_listeners_1";
const char* const kSamplesTable = "radio1_peaks";

double since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Accepts the results of sqlite3_step (DONE, ROW) as well as the plain OK of other calls, so one
// helper serves both. Anything else prints the connection's last error and ends the run.
void check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        fmt::print(stderr, "{}: {}\n", what, sqlite3_errmsg(db));
        std::exit(1);
    }
}

void exec(sqlite3* db, const std::string& sql) { check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db, sql.c_str()); }

// An old installation: lookups, one sessions table and one peaks table with plausible values.
void generate(const fs::path& path) {
    sqlite3* db = nullptr;
    check(sqlite3_open(path.c_str(), &db), db, "open");
    // Without a journal or syncing the rows are written faster, but a crash midway can leave a
    // broken file. That is acceptable here because main() generates the database anew on each run.
    exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;");
    exec(db, "CREATE TABLE ipmapping(id INTEGER PRIMARY KEY AUTOINCREMENT, ip TEXT)");
    exec(db, "CREATE TABLE useragents(id INTEGER PRIMARY KEY AUTOINCREMENT, agent TEXT)");
    exec(db, "CREATE TABLE countries(id INTEGER PRIMARY KEY, name TEXT, iso TEXT)");
    // ip, agent and country hold row ids of the lookup tables, not the values themselves; start
    // and end are times in seconds.
    exec(db, "CREATE TABLE radio1_listeners_1(id INTEGER PRIMARY KEY, ip INTEGER, listener INTEGER,"
             " start INTEGER, end INTEGER, agent INTEGER, country INTEGER)");
    exec(db, "CREATE TABLE radio1_peaks(id INTEGER PRIMARY KEY, listeners INTEGER, time INTEGER)");
    // One transaction spans all the inserts; otherwise each of the 1.5 million rows would be
    // committed on its own.
    exec(db, "BEGIN");
    // The fixed seed lets repeated runs of the same build work on the same rows, so their times
    // can be compared.
    std::mt19937_64 rng(7);
    sqlite3_stmt* st = nullptr;
    auto bindText = [&](int at, const std::string& s) {
        // SQLITE_TRANSIENT makes SQLite copy the text at once. The callers pass temporary strings
        // that are gone before sqlite3_step runs. The lambda captures st by reference and so
        // follows each newly prepared statement.
        sqlite3_bind_text(st, at, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    };
    // Binding no id and inserting NULL lets SQLite number the rows 1, 2, 3 and so on, the range
    // the session rows refer to.
    check(sqlite3_prepare_v2(db, "INSERT INTO ipmapping VALUES(NULL,?)", -1, &st, nullptr), db, "prepare");
    for (int i = 0; i < kIPs; ++i) {
        bindText(1, fmt::format("{}.{}.{}.{}", 1 + rng() % 223, rng() % 256, rng() % 256, 1 + rng() % 254));
        check(sqlite3_step(st), db, "insert ip");
        // A statement that has been stepped must be reset before new values can be bound to it.
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    check(sqlite3_prepare_v2(db, "INSERT INTO useragents VALUES(NULL,?)", -1, &st, nullptr), db, "prepare");
    for (int i = 0; i < kAgents; ++i) {
        // The 4000 + i part keeps the agents distinct although the other two numbers repeat: i =
        // 45 gives Chrome/85.0.4045.45.
        bindText(1, fmt::format("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Chrome/{}.0.{}.{}",
                                80 + i % 40, 4000 + i, i % 200));
        check(sqlite3_step(st), db, "insert agent");
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    check(sqlite3_prepare_v2(db, "INSERT INTO countries VALUES(NULL,?,?)", -1, &st, nullptr), db, "prepare");
    for (int i = 0; i < kCountries; ++i) {
        bindText(1, fmt::format("Country number {}", i));
        // Two letters counted in base 26: i = 27 gives BB and the last one, i = 249, gives JP, so
        // the 250 codes are all different.
        bindText(2, fmt::format("{}{}", static_cast<char>('A' + i / 26 % 26), static_cast<char>('A' + i % 26)));
        check(sqlite3_step(st), db, "insert country");
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    check(sqlite3_prepare_v2(db, "INSERT INTO radio1_listeners_1 VALUES(NULL,?,?,?,?,?,?)", -1, &st, nullptr), db,
          "prepare");
    // Each session starts 0 to 59 seconds after the one before, 29.5 on average, so a million of
    // them are in start order and cover about 341 days.
    std::int64_t t = 1'600'000'000;
    for (int i = 0; i < kSessions; ++i) {
        t += static_cast<std::int64_t>(rng() % 60);
        sqlite3_bind_int64(st, 1, 1 + static_cast<std::int64_t>(rng() % kIPs));
        sqlite3_bind_int64(st, 2, 100'000 + i);
        sqlite3_bind_int64(st, 3, t);
        // A session lasts 0 to 14,399 seconds, so ends are not in order and some sessions overlap.
        // One of zero length still has to be imported for the totals to match.
        sqlite3_bind_int64(st, 4, t + static_cast<std::int64_t>(rng() % 14'400));
        sqlite3_bind_int64(st, 5, 1 + static_cast<std::int64_t>(rng() % kAgents));
        sqlite3_bind_int64(st, 6, 1 + static_cast<std::int64_t>(rng() % kCountries));
        check(sqlite3_step(st), db, "insert session");
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    check(sqlite3_prepare_v2(db, "INSERT INTO radio1_peaks VALUES(NULL,?,?)", -1, &st, nullptr), db, "prepare");
    for (int i = 0; i < kSamples; ++i) {
        sqlite3_bind_int64(st, 1, static_cast<std::int64_t>(rng() % 500));
        // One sample every 30 seconds: 500,000 of them cover 15,000,000 seconds, about 174 days,
        // roughly the first half of the sessions' span.
        sqlite3_bind_int64(st, 2, 1'600'000'000 + std::int64_t{i} * 30);
        check(sqlite3_step(st), db, "insert sample");
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    exec(db, "COMMIT");
    // sqlite3_close refuses to close while a prepared statement is open, which is why each one is
    // finalized before the next is prepared.
    sqlite3_close(db);
}

// Every table the import reads, scanned by the reader with every value touched.
double scanWithReader(const fs::path& path, std::int64_t& checksum) {
    // Opening and closing the database count towards the time, as they do in scanWithLibrary.
    const auto start = std::chrono::steady_clock::now();
    auto db = sqlite::Open(path);
    if (!db) std::exit(1);
    // Feeding every value into the checksum keeps the decoding from being optimized away. Text
    // adds its length and then its integer reading, or 0 if it has none, mirroring the calls made
    // in scanWithLibrary.
    auto touch = [&](std::int64_t rowid, std::span<const sqlite::Value> values) -> Status {
        checksum += rowid;
        for (const auto& v : values) {
            if (const auto* s = std::get_if<std::string>(&v)) checksum += static_cast<std::int64_t>(s->size());
            checksum += sqlite::ToInt(v).value_or(0);
        }
        return Ok();
    };
    // A failed scan of a lookup table is let pass, while a failure on either of the two large
    // tables ends the run.
    for (const char* table : kLookupTables) (void)db->Scan(table, touch);
    if (!db->Scan(kSessionsTable, touch) || !db->Scan(kSamplesTable, touch)) std::exit(1);
    (void)db->Close();
    return since(start);
}

// The same tables through libsqlite3 (SELECT * stepping through every row, every column fetched).
double scanWithLibrary(const fs::path& path, std::int64_t& checksum) {
    const auto start = std::chrono::steady_clock::now();
    sqlite3* db = nullptr;
    check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), db, "open");
    std::vector<std::string> tables(std::begin(kLookupTables), std::end(kLookupTables));
    tables.push_back(kSessionsTable);
    tables.push_back(kSamplesTable);
    for (const auto& table : tables) {
        sqlite3_stmt* st = nullptr;
        // The rowid is selected as well because the reader hands it to its callback with every
        // row.
        check(sqlite3_prepare_v2(db, ("SELECT rowid, * FROM " + table).c_str(), -1, &st, nullptr), db, "prepare");
        const int columns = sqlite3_column_count(st);
        while (sqlite3_step(st) == SQLITE_ROW) {
            for (int i = 0; i < columns; ++i) {
                // The type is asked for before any value is fetched, since SQLite leaves it
                // undefined after a conversion. The byte count comes after the text call, so it
                // measures that text.
                if (sqlite3_column_type(st, i) == SQLITE_TEXT) {
                    sqlite3_column_text(st, i);
                    checksum += sqlite3_column_bytes(st, i);
                }
                checksum += sqlite3_column_int64(st, i);
            }
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return since(start);
}

// The import's own steps without the day files: rows into records, and with
// encode also the records into JSON lines.
double rowsToRecords(const fs::path& path, bool encode, std::int64_t& checksum) {
    const auto start = std::chrono::steady_clock::now();
    auto db = sqlite::Open(path);
    if (!db) std::exit(1);
    // Loading the lookups is part of the measured time; the date window is taken once and applies
    // to every row.
    const Lookups lk = LoadLookups(*db);
    const DateWindow window = WindowAt(Instant::Now());
    const std::string stream = "a1";
    Session s;
    Sample smp;
    std::int64_t n = 0;
    (void)db->Scan(kSessionsTable, [&](std::int64_t, std::span<const sqlite::Value> row) -> Status {
        if (SessionFromRow(row, kSessionsTable, lk, window, stream, s) != RowOutcome::Imported) return Ok();
        // Only imported rows take a number, so a skipped row leaves no gap in the IDs.
        s.ID = "imp-" + std::to_string(++n);
        // Without encode a few fields go into the checksum so the conversion has a visible result.
        // The gap between the two modes is the cost of making the JSON lines.
        checksum += encode ? static_cast<std::int64_t>(ToJSONLine(s).size()) : s.DurationSec + static_cast<std::int64_t>(s.IP.size());
        return Ok();
    });
    (void)db->Scan(kSamplesTable, [&](std::int64_t, std::span<const sqlite::Value> row) -> Status {
        if (SampleFromRow(row, window, stream, smp) != RowOutcome::Imported) return Ok();
        checksum += encode ? static_cast<std::int64_t>(ToJSONLine(smp).size()) : smp.Listeners;
        return Ok();
    });
    return since(start);
}

// The whole import through the manager into a fresh data directory.
double importWhole(const fs::path& path, const fs::path& dataDir, std::int64_t& lines) {
    // Every round starts from an empty folder. The result is left in place afterwards, because
    // rewriteDayFiles and dirBytes read it.
    fs::remove_all(dataDir);
    auto store = Store::Open(dataDir.string());
    if (!store) std::exit(1);
    // Declared after the store it refers to, so it is destroyed first. Opening the store and
    // building the manager stay outside the timing.
    Manager m(**store);
    const auto start = std::chrono::steady_clock::now();
    if (!m.Start({path.string()}, "a1", "Imported history")) std::exit(1);
    // The status is polled every 200 microseconds, so the time can run over by about one sleep.
    // The status that ended the loop is the one checked below.
    ImportStatus st;
    while (!(st = m.GetStatus()).Done) std::this_thread::sleep_for(std::chrono::microseconds(200));
    const double seconds = since(start);
    if (!st.Err.empty() || st.Sessions != kSessions || st.Samples != kSamples) {
        fmt::print(stderr, "import: err {:?}, {} sessions, {} samples\n", st.Err, st.Sessions, st.Samples);
        std::exit(1);
    }
    lines = st.Sessions + st.Samples;
    return seconds;
}

// The output side's floor: the day files that the import wrote, written again
// from memory into a fresh folder with one write per file.
double rewriteDayFiles(const fs::path& from, const fs::path& to) {
    // All contents are loaded before the clock starts, so that only creating, writing and closing
    // the files is timed.
    std::vector<std::pair<fs::path, std::string>> files;
    for (const auto& e : fs::recursive_directory_iterator(from)) {
        if (!e.is_regular_file() || e.path().extension() != ".ndjson") continue;
        std::ifstream in(e.path(), std::ios::binary);
        // The path below the source folder is kept: sessions/x.ndjson under from becomes
        // sessions/x.ndjson under to.
        files.emplace_back(to / fs::relative(e.path(), from), std::string(std::istreambuf_iterator<char>(in), {}));
    }
    fs::remove_all(to);
    // An ofstream does not create missing folders, so both must exist before the loop.
    fs::create_directories(to / "samples");
    fs::create_directories(to / "sessions");
    const auto start = std::chrono::steady_clock::now();
    for (const auto& [path, bytes] : files) {
        std::ofstream out(path, std::ios::binary | std::ios::app);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    const double seconds = since(start);
    fs::remove_all(to);
    return seconds;
}

// Adds up every regular file below the folder, whatever its extension, while rewriteDayFiles takes
// only .ndjson files.
std::uintmax_t dirBytes(const fs::path& dir) {
    std::uintmax_t total = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.is_regular_file()) total += e.file_size();
    }
    return total;
}

// The physical limit: the file read once, 4096 bytes at a time, into one reused buffer.
double bareRead(const fs::path& path) {
    const auto start = std::chrono::steady_clock::now();
    std::filebuf f;
    // Buffering has to be turned off before the file is opened; otherwise the filebuf could read
    // ahead in blocks of its own size.
    f.pubsetbuf(nullptr, 0);
    f.open(path, std::ios::in | std::ios::binary);
    std::vector<char> page(4096);
    std::int64_t total = 0;
    // Adding a byte of each page makes the data used. A file that cannot be opened yields no
    // bytes, leaves total at 0 and ends the run.
    for (std::streamsize got; (got = f.sgetn(page.data(), 4096)) > 0;) total += got + page[0];
    if (total == 0) std::exit(1);
    return since(start);
}

// Takes a copy because it sorts. The list must not be empty, and with an even count the upper of
// the two middle values is returned.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "sonarik-import-bench";
    // The folder is deleted with everything in it, here and again at the end, so a path given as
    // argument must not hold anything worth keeping.
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path path = dir / "old-installation.db";
    const fs::path data = dir / "data";
    const auto genStart = std::chrono::steady_clock::now();
    generate(path);
    fmt::print("setup: {} sessions + {} samples (+ {} addresses, {} agents, {} countries), {:.1f} MiB, written in {:.2f} s\n",
               kSessions, kSamples, kIPs, kAgents, kCountries, fs::file_size(path) / 1048576.0, since(genStart));

    std::int64_t sink = 0, lines = 0;
    scanWithLibrary(path, sink);  // warm the OS cache
    std::vector<double> bare, reader, library, records, encoded, whole, rewrite;
    // Each round runs every measurement once, so a slow spell of the machine is spread over all of
    // them instead of hitting one. rewriteDayFiles must follow importWhole, whose files it copies;
    // its target lies beside the data folder, not inside it.
    for (int round = 0; round < kRounds; ++round) {
        bare.push_back(bareRead(path));
        reader.push_back(scanWithReader(path, sink));
        library.push_back(scanWithLibrary(path, sink));
        records.push_back(rowsToRecords(path, false, sink));
        encoded.push_back(rowsToRecords(path, true, sink));
        whole.push_back(importWhole(path, data, lines));
        rewrite.push_back(rewriteDayFiles(data, dir / "rewritten"));
    }
    const double r = median(reader), l = median(library), w = median(whole);
    // Measures what the last round's import left behind, so it has to come before the folder is
    // removed.
    const auto written = dirBytes(data);
    fmt::print("bare read of the file:          {:.3f} s (the physical limit)\n", median(bare));
    fmt::print("reader scan of the tables:      {:.3f} s\n", r);
    fmt::print("libsqlite3 scan of the tables:  {:.3f} s\n", l);
    fmt::print("rows into records:              {:.3f} s\n", median(records));
    fmt::print("rows into JSON lines:           {:.3f} s\n", median(encoded));
    fmt::print("writing the day files alone:    {:.3f} s (the output side's floor)\n", median(rewrite));
    fmt::print("whole import:                   {:.3f} s ({:.0f} records/s, {:.0f} MiB of day files)\n", w, lines / w,
               written / 1048576.0);
    fmt::print("ratio reader scan/libsqlite3 scan: {:.2f} (goal <= 1.5)\n", r / l);
    // Printing part of the checksum gives the scans a visible result, which keeps the compiler
    // from dropping their work.
    fmt::print("ratio import/reader scan: {:.2f}, import/libsqlite3 scan: {:.2f} (median of {} rounds; checksum {})\n",
               w / r, w / l, kRounds, sink % 1000);
    fs::remove_all(dir);
    return 0;
}
