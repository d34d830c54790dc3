// Run: cmake -S . -B build-rel -DCMAKE_BUILD_TYPE=Release -DSONARIK_BENCH=ON && cmake --build build-rel -j2 --target sqlite_scan_bench && build-rel/bench/sqlite/sqlite_scan_bench
//
// Full-scan speed of the SQLite reader on an old installation's database:
// 1,000,000 session rows and 500,000 sample rows, written by libsqlite3 in the
// setup, read whole by the reader and by libsqlite3 itself (SELECT * stepping
// through every row and fetching every column) in the same run. Prints both
// times and their ratio (the goal is at most 1.5), with a bare read of the
// file as the physical limit.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "sqlite/reader.h"

namespace {

using namespace sonarik;
// The row counts drive both the inserts in generate() and the rows-per-second figures at the end,
// so the two cannot drift apart.
constexpr int kSessions = 1'000'000;
constexpr int kSamples = 500'000;
// An odd count gives median() a true middle element: index 2 of 5 sorted times.
constexpr int kRounds = 5;
// Both scans walk these tables in this order. The names must match the CREATE TABLE statements in
// generate(), whose other three tables stay empty.
const char* const kTables[] = {"radio1_listeners_1", "radio1_peaks"};

// Accepts DONE and ROW besides OK, because the same check serves sqlite3_step as well as open,
// prepare and exec. Anything else ends the program with status 1.
void check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        fmt::print(stderr, "{}: {}\n", what, sqlite3_errmsg(db));
        std::exit(1);
    }
}

void exec(sqlite3* db, const std::string& sql) { check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db, sql.c_str()); }

// The tables of an old installation, filled with plausible values.
void generate(const std::filesystem::path& path) {
    sqlite3* db = nullptr;
    check(sqlite3_open(path.c_str(), &db), db, "open");
    // Durability is traded for setup speed. A crash may leave a broken file, which does no harm
    // because main deletes any leftover before generating.
    exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;");
    exec(db, "CREATE TABLE ipmapping(id INTEGER PRIMARY KEY, ip TEXT)");
    exec(db, "CREATE TABLE useragents(id INTEGER PRIMARY KEY, agent TEXT)");
    exec(db, "CREATE TABLE countries(id INTEGER PRIMARY KEY, name TEXT, iso TEXT)");
    exec(db, "CREATE TABLE radio1_listeners_1(id INTEGER PRIMARY KEY, ip INTEGER, listener INTEGER,"
             " start INTEGER, end INTEGER, agent INTEGER, country INTEGER)");
    exec(db, "CREATE TABLE radio1_peaks(id INTEGER PRIMARY KEY, listeners INTEGER, time INTEGER)");
    // One transaction spans all 1,500,000 inserts; otherwise each insert would be a transaction of
    // its own and the setup far slower.
    exec(db, "BEGIN");
    // The fixed seed makes each run produce the same rows, so timings from different runs compare
    // the same work.
    std::mt19937_64 rng(7);
    sqlite3_stmt* st = nullptr;
    // The NULL for the INTEGER PRIMARY KEY makes SQLite assign the ids itself, counting up from 1
    // in an empty table.
    check(sqlite3_prepare_v2(db, "INSERT INTO radio1_listeners_1 VALUES(NULL,?,?,?,?,?,?)", -1, &st, nullptr), db, "prepare");
    std::int64_t t = 1'600'000'000;
    for (int i = 0; i < kSessions; ++i) {
        // Steps of 0 to 59 seconds keep the start times in ascending order along the ids. Each end
        // lies at most 14,399 seconds after its start, just under four hours.
        t += static_cast<std::int64_t>(rng() % 60);
        sqlite3_bind_int64(st, 1, 1 + static_cast<std::int64_t>(rng() % 50'000));
        sqlite3_bind_int64(st, 2, 100'000 + i);
        sqlite3_bind_int64(st, 3, t);
        sqlite3_bind_int64(st, 4, t + static_cast<std::int64_t>(rng() % 14'400));
        sqlite3_bind_int64(st, 5, 1 + static_cast<std::int64_t>(rng() % 400));
        sqlite3_bind_int64(st, 6, 1 + static_cast<std::int64_t>(rng() % 200));
        check(sqlite3_step(st), db, "insert session");
        // A statement must be reset before new values can be bound to it. Bindings survive a
        // reset, but every parameter is bound again for each row.
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    check(sqlite3_prepare_v2(db, "INSERT INTO radio1_peaks VALUES(NULL,?,?)", -1, &st, nullptr), db, "prepare");
    for (int i = 0; i < kSamples; ++i) {
        sqlite3_bind_int64(st, 1, static_cast<std::int64_t>(rng() % 500));
        sqlite3_bind_int64(st, 2, 1'600'000'000 + std::int64_t{i} * 30);
        check(sqlite3_step(st), db, "insert sample");
        sqlite3_reset(st);
    }
    // Statements have to be finalized before sqlite3_close, which refuses to close a connection
    // that still has some open.
    sqlite3_finalize(st);
    exec(db, "COMMIT");
    sqlite3_close(db);
}

// What one full scan yields. main compares rows and sum between the two sides before it accepts
// their times.
struct Outcome {
    double seconds;
    std::int64_t rows;
    std::int64_t sum;  // of every integer, so neither side can skip work
};

// The clock covers opening and closing as well as the scan, as it does in scanWithLibrary.
Outcome scanWithReader(const std::filesystem::path& path) {
    const auto start = std::chrono::steady_clock::now();
    Outcome out{0, 0, 0};
    auto db = sqlite::Open(path);
    if (!db) {
        fmt::print(stderr, "open: {}\n", db.error().message());
        std::exit(1);
    }
    for (const char* table : kTables) {
        auto scanned = db->Scan(table, [&](std::int64_t rowid, std::span<const sqlite::Value> values) -> Status {
            ++out.rows;
            // The rowid is added by hand because SQLite stores NULL in the record for an INTEGER
            // PRIMARY KEY column. The sums agree only if that column adds 0 in the loop below;
            // counted twice, the session ids alone would add another 500,000,500,000.
            out.sum += rowid;
            for (const auto& v : values) out.sum += sqlite::ToInt(v).value_or(0);
            return Ok();
        });
        if (!scanned) {
            fmt::print(stderr, "scan {}: {}\n", table, scanned.error().message());
            std::exit(1);
        }
    }
    (void)db->Close();
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return out;
}

Outcome scanWithLibrary(const std::filesystem::path& path) {
    const auto start = std::chrono::steady_clock::now();
    Outcome out{0, 0, 0};
    sqlite3* db = nullptr;
    check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), db, "open");
    for (const char* table : kTables) {
        sqlite3_stmt* st = nullptr;
        check(sqlite3_prepare_v2(db, fmt::format("SELECT * FROM {}", table).c_str(), -1, &st, nullptr), db,
              "prepare");
        const int columns = sqlite3_column_count(st);
        while (sqlite3_step(st) == SQLITE_ROW) {
            ++out.rows;
            // SELECT * returns the id column with its real value, so it enters the sum here
            // without a separate step for the rowid.
            for (int i = 0; i < columns; ++i) out.sum += sqlite3_column_int64(st, i);
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return out;
}

// The physical limit: the file read once, 4096 bytes at a time, into one reused buffer.
double bareRead(const std::filesystem::path& path) {
    const auto start = std::chrono::steady_clock::now();
    std::filebuf f;
    // Turns off the stream's own buffering, so that the 4096-byte requests are not served from a
    // larger read-ahead. With libstdc++ this has an effect only before open().
    f.pubsetbuf(nullptr, 0);
    f.open(path, std::ios::in | std::ios::binary);
    std::vector<char> page(4096);
    std::int64_t total = 0;
    // Adding a byte of each page keeps the data in use. A file that cannot be opened yields no
    // bytes, so total stays 0 and the program exits.
    for (std::streamsize got; (got = f.sgetn(page.data(), 4096)) > 0;) total += got + page[0];
    if (total == 0) std::exit(1);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes a copy, so the caller's order survives the sort. The vector must not be empty; with an
// even count the upper of the two middle values is returned.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path dir =
        argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::temp_directory_path() / "sonarik-sqlite-bench";
    std::filesystem::create_directories(dir);
    const auto path = dir / "old-installation.db";
    // A run that stopped early leaves its database behind, and CREATE TABLE would fail on the
    // tables already in it.
    std::filesystem::remove(path);
    const auto gen_start = std::chrono::steady_clock::now();
    generate(path);
    fmt::print("setup: {} sessions + {} samples, {:.1f} MiB, written in {:.2f} s\n", kSessions, kSamples,
               std::filesystem::file_size(path) / 1048576.0,
               std::chrono::duration<double>(std::chrono::steady_clock::now() - gen_start).count());

    scanWithLibrary(path);  // warm the OS cache for both
    std::vector<double> reader_times;
    std::vector<double> library_times;
    std::vector<double> bare_times;
    for (int round = 0; round < kRounds; ++round) {
        // The three measurements alternate within each round, so a slow spell of the machine tends
        // to hit all of them rather than one side.
        bare_times.push_back(bareRead(path));
        const Outcome r = scanWithReader(path);
        const Outcome l = scanWithLibrary(path);
        // Times are worth comparing only if both sides read the same data, so a mismatch ends the
        // run before any ratio is printed.
        if (r.rows != l.rows || r.sum != l.sum) {
            fmt::print(stderr, "results differ: reader {} rows sum {}, library {} rows sum {}\n", r.rows, r.sum, l.rows,
                       l.sum);
            return 1;
        }
        reader_times.push_back(r.seconds);
        library_times.push_back(l.seconds);
    }
    const double reader = median(reader_times);
    const double library = median(library_times);
    fmt::print("bare read of the file: {:.3f} s (the physical limit)\n", median(bare_times));
    fmt::print("reader full scan:     {:.3f} s ({:.0f} rows/s)\n", reader, (kSessions + kSamples) / reader);
    fmt::print("libsqlite3 full scan: {:.3f} s ({:.0f} rows/s)\n", library, (kSessions + kSamples) / library);
    // This is the ratio of the two medians, not the median of per-round ratios: 0.30 s against
    // 0.20 s prints 1.50. The goal is only printed and does not affect the exit status.
    fmt::print("ratio reader/libsqlite3: {:.2f} (goal <= 1.5), median of {} rounds\n", reader / library, kRounds);
    // Removes the whole directory, including one named on the command line with everything else in
    // it.
    std::filesystem::remove_all(dir);
    return 0;
}
