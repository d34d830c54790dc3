// The import as the import page sees it: the progress record while a run goes
// on and after it, one import at a time, and runs that end with an error.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "old_installation.h"
#include "support/temp_dir.h"

namespace sonarik::importer {
namespace {

using namespace sonarik::importer::testing;
using sonarik::testing::TempDir;
using ::testing::MatchesRegex;
namespace fs = std::filesystem;

constexpr int64_t kNow = 1717243200;  // 2024-06-01T12:00:00Z
constexpr int64_t kDay = 1704067200;  // 2024-01-01T00:00:00Z
Instant pinnedNow() { return Instant::FromUnix(kNow); }

// n sessions rows (one a minute from 2024-01-01) whose listener numbers start at first.
void addSessions(OldDB& db, const std::string& table, int n, int64_t first = 1, int64_t ip = 1) {
    db.Begin();
    for (int i = 0; i < n; ++i) {
        const int64_t start = kDay + i * 60;
        db.Insert(table, {Value(), Value(ip), Value(first + i), Value(start), Value(start + 30), Value(int64_t{1}),
                          Value(int64_t{1})});
    }
    db.Commit();
}

void addPeaks(OldDB& db, const std::string& table, int n) {
    db.Begin();
    for (int i = 0; i < n; ++i) db.Insert(table, {Value(), Value(int64_t{i % 9}), Value(kDay + i * 30)});
    db.Commit();
}

// A small, healthy database with sessions in table and 10 peaks rows.
void writeSmall(const fs::path& path, const std::string& table, int sessions) {
    OldDB db(path);
    db.CreateSessionsTable(table);
    db.CreatePeaksTable("radio1_peaks");
    addSessions(db, table, sessions);
    addPeaks(db, "radio1_peaks", 10);
}

std::vector<std::string> allLines(const DayFiles& files, const std::string& kind) {
    std::vector<std::string> out;
    for (const auto& [file, lines] : files) {
        if (file.starts_with(kind + "/")) out.insert(out.end(), lines.begin(), lines.end());
    }
    return out;
}

// The values that one field took, in order, each run of equal values once.
template <typename F>
auto trace(const std::vector<ImportStatus>& seen, F field) {
    std::vector<decltype(field(seen.front()))> out;
    for (const auto& st : seen) {
        auto v = field(st);
        if (out.empty() || out.back() != v) out.push_back(v);
    }
    return out;
}

TEST(Progress, CountersMoveEvery50000RowsAndAreExactAtEachTableEnd) {
    TempDir dir;
    auto store = OpenStore(dir / "data");
    {
        OldDB db(dir / "big.db");
        db.CreateSessionsTable("radio1_listeners_1");
        db.CreateSessionsTable("radio1_listeners_2");
        db.CreatePeaksTable("radio1_peaks");
        addSessions(db, "radio1_listeners_1", 120'000);
        addSessions(db, "radio1_listeners_2", 3);
        addPeaks(db, "radio1_peaks", 50'000);
    }
    Manager m(*store, pinnedNow);
    std::vector<ImportStatus> seen;  // filled by the import task only; read after it ended
    m.SetObserver([&](const ImportStatus& st) { seen.push_back(st); });
    ASSERT_TRUE(m.Start({dir / "big.db"}, "s1", "Imported history"));
    const ImportStatus last = WaitDone(m);
    ASSERT_FALSE(seen.empty());

    EXPECT_EQ(trace(seen, [](const ImportStatus& s) { return s.Phase; }),
              (std::vector<std::string>{"reading lookups", "importing sessions", "importing samples", "finished"}));
    std::vector<ImportStatus> inFirst;
    std::copy_if(seen.begin(), seen.end(), std::back_inserter(inFirst),
                 [](const ImportStatus& s) { return s.Table == "radio1_listeners_1"; });
    EXPECT_EQ(trace(inFirst, [](const ImportStatus& s) { return s.Sessions; }),
              (std::vector<int64_t>{0, 50'000, 100'000, 120'000}));
    EXPECT_EQ(trace(seen, [](const ImportStatus& s) { return s.Sessions; }),
              (std::vector<int64_t>{0, 50'000, 100'000, 120'000, 120'003}));
    EXPECT_EQ(trace(seen, [](const ImportStatus& s) { return s.Samples; }), (std::vector<int64_t>{0, 50'000}));
    // The lock is taken per 50,000 rows and per table, not per row.
    EXPECT_LT(seen.size(), 20u);

    EXPECT_FALSE(last.Running);
    EXPECT_TRUE(last.Done);
    EXPECT_EQ(last.Err, "");
    EXPECT_EQ(last.File, "big.db");
    EXPECT_EQ(last.Table, "radio1_peaks");
    EXPECT_EQ(last.Sessions, 120'003);
    EXPECT_EQ(last.Samples, 50'000);
    EXPECT_EQ(last.Skipped, 0);
    EXPECT_FALSE(m.Running());
    EXPECT_EQ(allLines(ReadDayFiles(dir / "data"), "sessions").size(), 120'003u);
}

TEST(Progress, OneImportAtATimeAndEachStartBeginsAfresh) {
    TempDir dir;
    auto store = OpenStore(dir / "data");
    writeSmall(dir / "one.db", "radio1_listeners_1", 5);
    std::ofstream(dir / "notes.txt") << std::string(200, 'x');

    Manager m(*store, pinnedNow);
    std::promise<void> blocked, release;
    auto released = release.get_future().share();
    bool first = true;
    m.SetObserver([&](const ImportStatus& st) {
        if (first && st.Phase == "importing sessions") {
            first = false;
            blocked.set_value();
            released.wait();
        }
    });
    const ImportStatus before = m.GetStatus();
    EXPECT_FALSE(before.Running);
    EXPECT_FALSE(before.Done);
    EXPECT_EQ(before.Phase, "");
    EXPECT_TRUE(before.StartedAt.IsZero());

    ASSERT_TRUE(m.Start({dir / "one.db"}, "s1", "first"));
    const ImportStatus started = m.GetStatus();  // "starting" until the task's first step
    EXPECT_TRUE(started.Running);
    EXPECT_EQ(started.Target, "first");
    EXPECT_TRUE(started.StartedAt.Identical(pinnedNow()));
    EXPECT_TRUE(started.FinishedAt.IsZero());

    blocked.get_future().wait();
    const ImportStatus during = m.GetStatus();
    EXPECT_TRUE(during.Running);
    EXPECT_FALSE(during.Done);
    EXPECT_EQ(during.Phase, "importing sessions");
    EXPECT_EQ(during.File, "one.db");
    EXPECT_TRUE(m.Running());

    auto refused = m.Start({dir / "notes.txt"}, "s2", "second");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "an import is already running");
    const ImportStatus after = m.GetStatus();
    EXPECT_EQ(after.Target, "first");
    EXPECT_EQ(after.Phase, "importing sessions");
    EXPECT_TRUE(after.Running);

    release.set_value();
    ImportStatus done = WaitDone(m);
    EXPECT_EQ(done.Err, "");
    EXPECT_EQ(done.Sessions, 5);
    EXPECT_EQ(done.Target, "first");

    // A new start replaces the whole record, an error included.
    ASSERT_TRUE(m.Start({dir / "notes.txt"}, "s2", "second"));
    done = WaitDone(m);
    EXPECT_EQ(done.Err, "notes.txt: not a SQLite 3 database");
    EXPECT_EQ(done.Target, "second");
    EXPECT_EQ(done.Sessions, 0);
    EXPECT_EQ(done.Table, "");

    ASSERT_TRUE(m.Start({dir / "one.db"}, "s1", "third"));
    done = WaitDone(m);
    EXPECT_EQ(done.Err, "");
    // Each run numbers its sessions from imp-1 again.
    const auto lines = allLines(ReadDayFiles(dir / "data"), "sessions");
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.starts_with(R"({"id":"imp-1",)"); }),
              2);
}

TEST(Progress, AFileThatCannotBeOpenedEndsTheRunBeforeLaterFiles) {
    TempDir dir;
    writeSmall(dir / "good.db", "radio1_listeners_1", 5);
    std::ofstream(dir / "notes.txt") << std::string(200, 'x');
    std::ofstream(dir / "tiny.db") << "SQLite";
    struct Case {
        std::string file;
        std::string err;
    };
    const Case cases[] = {
        {"notes.txt", "notes.txt: not a SQLite 3 database"},
        {"tiny.db", "tiny.db: read header: unexpected end of file"},
        {"gone.db", "gone.db: open " + (dir / "gone.db") + ": No such file or directory"},
    };
    for (const Case& c : cases) {
        TempDir data;
        auto store = OpenStore(data.path());
        Manager m(*store, pinnedNow);
        ASSERT_TRUE(m.Start({dir / c.file, dir / "good.db"}, "s1", "Imported history"));
        const ImportStatus st = WaitDone(m);
        EXPECT_EQ(st.Err, c.err);
        EXPECT_EQ(st.Phase, "finished");
        EXPECT_EQ(st.File, c.file);
        EXPECT_FALSE(st.Running);
        EXPECT_TRUE(st.FinishedAt.Identical(pinnedNow()));
        EXPECT_TRUE(ReadDayFiles(data.path()).empty()) << c.file << ": good.db was read";
    }
}

// Cuts the last pages off a database file written by libsqlite3.
void dropLastPages(const fs::path& path, int pages) {
    const auto size = fs::file_size(path);
    ASSERT_GT(size, static_cast<std::uintmax_t>(pages + 4) * 4096);
    fs::resize_file(path, size - static_cast<std::uintmax_t>(pages) * 4096);
}

TEST(Progress, ADamagedTableEndsTheRunAndKeepsWhatWasImported) {
    TempDir dir;
    auto store = OpenStore(dir / "data");
    writeSmall(dir / "a-first.db", "radio1_listeners_1", 100);
    {
        // The peaks first, so that the file's last pages are the sessions table's last leaves.
        OldDB db(dir / "b-damaged.db");
        db.CreatePeaksTable("radio1_peaks");
        addPeaks(db, "radio1_peaks", 10);
        db.Exec("CREATE TABLE radio1_listeners_1(id INTEGER PRIMARY KEY, ip, listener, start, end, agent, country)");
        addSessions(db, "radio1_listeners_1", 20'000, 1000);
    }
    dropLastPages(dir / "b-damaged.db", 8);
    writeSmall(dir / "c-later.db", "radio5_listeners_1", 7);

    Manager m(*store, pinnedNow);
    ASSERT_TRUE(m.Start({dir / "a-first.db", dir / "b-damaged.db", dir / "c-later.db"}, "s1", "Imported history"));
    const ImportStatus st = WaitDone(m);
    EXPECT_THAT(st.Err, MatchesRegex("b-damaged\\.db/radio1_listeners_1: read page [0-9]+: unexpected end of file"));
    EXPECT_TRUE(st.Done);
    EXPECT_EQ(st.Phase, "finished");
    EXPECT_EQ(st.File, "b-damaged.db");
    EXPECT_EQ(st.Table, "radio1_listeners_1");

    // Everything read before the damage is in the day files, numbered on from
    // the first file; the damaged file's samples and the later file are not.
    const DayFiles files = ReadDayFiles(dir / "data");
    const auto sessions = allLines(files, "sessions");
    ASSERT_GT(sessions.size(), 100u);
    ASSERT_LT(sessions.size(), 20'100u);
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        const std::string key = i < 100 ? fmt::format("import|radio1_listeners_1|{}", i + 1)
                                         : fmt::format("import|radio1_listeners_1|{}", 1000 + i - 100);
        ASSERT_TRUE(sessions[i].starts_with(
            fmt::format(R"({{"id":"imp-{}","stream_id":"s1","key":"{}",)", i + 1, key)))
            << sessions[i];
    }
    EXPECT_EQ(st.Sessions, static_cast<int64_t>(sessions.size()));
    EXPECT_EQ(allLines(files, "samples").size(), 10u);
    EXPECT_EQ(st.Samples, 10);
}

// Overwrites bytes of a file in place.
void patch(const fs::path& path, std::streamoff offset, const std::string& bytes) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(offset);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(f.good()) << path;
}

// A damaged header or tree ends the run with an error naming the file (and the
// table), never with "finished" over a part of the history or none of it.
TEST(Progress, ADamagedFileEndsTheRunWithItsError) {
    struct Case {
        const char* what;
        std::streamoff offset;  // of the bytes written over a healthy file of 4096-byte pages
        std::string bytes;
        std::string err;
    };
    const Case cases[] = {
        {"page size 0", 16, std::string("\0\0", 2), "old.db: malformed header: page size 0"},
        {"page size 3", 16, std::string("\0\3", 2), "old.db: malformed header: page size 3"},
        {"page size 99", 16, std::string("\0\x63", 2), "old.db: malformed header: page size 99"},
        // Page 2 is the sessions table's root; its right-most child pointer is at byte 8.
        {"root pointing to itself", 4096 + 8, std::string("\0\0\0\2", 4),
         "old.db/radio1_listeners_1: b-tree cycle: page 2 leads back to page 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        writeSmall(dir / "old.db", "radio1_listeners_1", 1000);
        {
            std::ifstream in(dir / "old.db", std::ios::binary);
            in.seekg(4096);
            ASSERT_EQ(in.get(), 5) << "page 2 is an interior page";
        }
        patch(dir / "old.db", c.offset, c.bytes);
        auto store = OpenStore(dir / "data");
        Manager m(*store, pinnedNow);
        ASSERT_TRUE(m.Start({dir / "old.db"}, "s1", "Imported history"));
        const ImportStatus st = WaitDone(m);
        EXPECT_EQ(st.Err, c.err);
        EXPECT_TRUE(st.Done);
        EXPECT_EQ(st.Phase, "finished");
        EXPECT_LT(st.Sessions, 1000);
        EXPECT_EQ(st.Samples, 0);
    }
}

TEST(Progress, ADamagedLookupTableIsIgnored) {
    TempDir dir;
    auto store = OpenStore(dir / "data");
    {
        OldDB db(dir / "old.db");
        db.CreateSessionsTable("radio1_listeners_1");
        addSessions(db, "radio1_listeners_1", 1, 1, /*ip*/ 1);
        addSessions(db, "radio1_listeners_1", 1, 2, /*ip*/ 20'000);
        // Written last: its final leaves are the pages cut off below.
        db.Exec("CREATE TABLE ipmapping(id INTEGER PRIMARY KEY, ip TEXT)");
        db.Begin();
        for (int64_t i = 1; i <= 20'000; ++i) db.Insert("ipmapping", {Value(i), Value(fmt::format("10.0.{}.{}", i / 256, i % 256))});
        db.Commit();
    }
    dropLastPages(dir / "old.db", 4);
    Manager m(*store, pinnedNow);
    ASSERT_TRUE(m.Start({dir / "old.db"}, "s1", "Imported history"));
    const ImportStatus st = WaitDone(m);
    EXPECT_EQ(st.Err, "");
    EXPECT_EQ(st.Sessions, 2);
    const auto sessions = allLines(ReadDayFiles(dir / "data"), "sessions");
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_NE(sessions[0].find(R"("ip":"10.0.0.1",)"), std::string::npos) << sessions[0];
    EXPECT_NE(sessions[1].find(R"("ip":"",)"), std::string::npos) << sessions[1];
}

TEST(Progress, DroppingTheManagerStopsItsImportCleanly) {
    TempDir dir;
    auto store = OpenStore(dir / "data");
    {
        OldDB db(dir / "big.db");
        db.CreateSessionsTable("radio1_listeners_1");
        addSessions(db, "radio1_listeners_1", 60'000);
    }
    {
        Manager m(*store, pinnedNow);
        ASSERT_TRUE(m.Start({dir / "big.db"}, "s1", "Imported history"));
    }
    // Whatever was written is whole lines (ReadDayFiles checks), and no more than there were rows.
    EXPECT_LE(allLines(ReadDayFiles(dir / "data"), "sessions").size(), 60'000u);
}

}  // namespace
}  // namespace sonarik::importer
