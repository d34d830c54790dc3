// Restoring a backup under faults and hostile archives: every refused archive
// leaves the data directory byte for byte as it was and a store that opens,
// and a good backup comes back whole with and without replacing the history.
// A merge (replace unticked) against a recording history keeps everything
// recorded after the backup, while the ingest goes on.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "base/log.h"
#include "model/json.h"
#include "recording_support.h"
#include "support/zip_fixture.h"

namespace sonarik {
namespace {

using namespace sonarik::testing;
namespace fs = std::filesystem;

// Unix file modes in octal, the type of the file in the bits above the permissions.
constexpr int kFile = 0100644, kFolder = 040755, kLink = 0120777, kCharDevice = 020644;

// The path data is built from dir, so dir has to be declared before it; the store comes last and
// is destroyed first.
class RestoreTest : public ::testing::Test {
protected:
    // Leaves some of each kind of data: day files of 2021-06-30, a geo file, a sample on
    // 2021-07-01 and one session still open. The tests compare these after a restore.
    void SetUp() override {
        store = OpenStore(data);
        store->SaveStream(Stream{.ID = "st", .StationID = store->PrimaryStation().ID, .Name = "Main", .Enabled = true});
        ASSERT_TRUE(AppendFile(data + "/samples/2021-06-30.ndjson", "{\"s\":\"st\"}\n"));
        ASSERT_TRUE(AppendFile(data + "/sessions/2021-06-30.ndjson", "{\"id\":\"x\"}\n"));
        ASSERT_TRUE(AppendFile(data + "/geo-auto.csv", "1,2,DE\n"));
        store->Ingest("st", Sample{"st", At("2021-07-01T10:00:00Z")}, {Listener{"k", "1.2.3.4", "VLC", 5}}, nullptr);
    }

    // The installation's own backup, as the download writes it.
    std::string exportTo(const std::string& name) {
        std::string zip;
        // The sink appends what it is handed and returns true to take more.
        EXPECT_TRUE(store->ExportBackup([&](std::string_view b) { zip.append(b); return true; }, true, true));
        // The archive goes beside data and not into it, so snapshots of data do not contain it.
        EXPECT_TRUE(WriteFileAtomic(dir / name, zip));
        return dir / name;
    }

    TempDir dir;
    const std::string data = dir / "data";
    std::unique_ptr<Store> store;
};

// Day files of a backup from another installation.
std::vector<ZipEntry> dayFiles(int n) {
    // The number follows a fixed 0 in the name, so n can be 9 at most.
    std::vector<ZipEntry> out;
    for (int i = 1; i <= n; ++i)
        out.push_back({.name = "samples/2021-06-0" + std::to_string(i) + ".ndjson", .data = "{\"s\":\"other\"}\n"});
    return out;
}

// Puts the extra entry in the middle. With two day files it becomes the second of three, so a
// restore that installed entries as it read them would already have changed something by the time
// it refused.
std::vector<ZipEntry> with(std::vector<ZipEntry> entries, const ZipEntry& extra) {
    entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(entries.size() / 2), extra);
    return entries;
}

// Each archive is tried on the same data directory with everything switched on. After each refusal
// the files, the streams and the open session must be the same, in the running store and again
// after a restart.
TEST_F(RestoreTest, RefusedArchivesLeaveTheDataDirectoryAsItWas) {
    const std::string good = exportTo("good.zip");
    const std::string truncated = dir / "truncated.zip";
    // A zip keeps its directory of entries at the end, so an archive cut to two thirds has lost
    // it.
    ASSERT_TRUE(WriteFileAtomic(truncated, ReadFile(good)->substr(0, ReadFile(good)->size() * 2 / 3)));
    const std::string fifo = dir / "backup-fifo.zip";
    // An ordinary open of a pipe for reading waits for a writer, and there is none here, so the
    // file type has to be noticed first or the test would hang.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    fs::create_directory(dir / "folder.zip");

    // The damage is in the second of three entries, with a good one on either side.
    std::vector<ZipEntry> damaged = dayFiles(3);
    for (ZipEntry& e : damaged) e.stored = true;
    damaged[1].damage = true;

    struct Case {
        const char* what;
        std::string path;
        std::string want;  // the error, or its beginning when it ends in "..."
        // Left out by the cases that need no limits of their own, which then run with the
        // defaults.
        RestoreLimits limits = {};
    };
    // The first bomb expands to 2000 times 3 bytes, 6000 in all, against a limit of 1000. The
    // second holds 10,000,000 equal bytes and is refused if its archive is smaller than a 64th of
    // that, 156,250 bytes. The disk space case uses a good backup with a reserve greater than any
    // disk, which leaves 0 bytes and stops at the first entry.
    const Case cases[] = {
        {"config.json that is no JSON",
         MakeZip(dir / "a.zip", with(dayFiles(2), {.name = "config.json", .data = "{\"streams\": ["})),
         "backup config.json: ..."},
        {"config.json with a text for a number",
         MakeZip(dir / "b.zip", with(dayFiles(2), {.name = "config.json", .data = R"({"settings":{"poll_seconds":"often"}})"})),
         "backup config.json: ..."},
        {"damaged entry in the middle", MakeZip(dir / "c.zip", damaged),
         "open backup: samples/2021-06-02.ndjson: ..."},
        {"symbolic link entry",
         MakeZip(dir / "d.zip", with(dayFiles(2), {.name = "samples/2021-07-01.ndjson", .data = "../../etc", .mode = kLink})),
         "backup entry samples/2021-07-01.ndjson is a symbolic link, not a plain file"},
        {"device entry",
         MakeZip(dir / "e.zip", with(dayFiles(2), {.name = "sessions/2021-07-01.ndjson", .mode = kCharDevice})),
         "backup entry sessions/2021-07-01.ndjson is a device, not a plain file"},
        {"link entry that this restore would not even install",
         MakeZip(dir / "f.zip", with(dayFiles(2), {.name = "notes", .data = "/", .mode = kLink})),
         "backup entry notes is a symbolic link, not a plain file"},
        {"folders only",
         MakeZip(dir / "g.zip", {{.name = "samples/", .mode = kFolder}, {.name = "sessions/", .mode = kFolder}}),
         "this does not look like a Sonarik backup"},
        {"the same day file twice",
         MakeZip(dir / "h.zip", with(dayFiles(2), {.name = "samples/2021-06-01.ndjson", .data = "x\n"})),
         "backup entry samples/2021-06-01.ndjson appears twice"},
        {"a bomb past the restore limit",
         MakeZip(dir / "i.zip", with(dayFiles(2), {.name = "samples/2021-07-01.ndjson", .data = "{}\n", .repeat = 2000})),
         "backup too large: it expands past 1000 bytes, the restore limit (at samples/2021-07-01.ndjson)",
         {.maxBytes = 1000}},
        {"a bomb past 64 times its size",
         MakeZip(dir / "j.zip", with(dayFiles(2), {.name = "sessions/2021-07-01.ndjson", .data = "0", .repeat = 10'000'000})),
         "backup too large: it expands past ..."},
        {"a backup larger than the free disk space", good,
         "backup too large: it expands past 0 bytes, the free disk space less a reserve (at config.json)",
         {.freeSpaceMargin = INT64_MAX / 2}},
        {"a truncated archive", truncated, "open backup: ..."},
        {"a named pipe for a path", fifo, "open backup: " + fifo + " is a named pipe, not a file"},
        {"a folder for a path", dir / "folder.zip", "open backup: " + (dir / "folder.zip") + " is a folder, not a file"},
        {"a device for a path", "/dev/null", "open backup: /dev/null is a device, not a file"},
    };

    // Taken after the archives were made and before the first restore; each case is held against
    // this one state.
    const auto before = Snapshot(data);
    const auto streams = store->Streams();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set for every case, so that the limits of one do not carry over to the next.
        store->SetRestoreLimits(c.limits);
        auto r = store->RestoreBackup(c.path, true, true, true);
        ASSERT_FALSE(r);
        const std::string& msg = r.error().message();
        // An ending of three dots marks a beginning only; the dots are cut off before the
        // comparison. The other texts have to match in full.
        if (c.want.ends_with("...")) EXPECT_TRUE(msg.starts_with(c.want.substr(0, c.want.size() - 3))) << msg;
        else EXPECT_EQ(msg, c.want);
        EXPECT_EQ(Snapshot(data), before);
        EXPECT_EQ(store->Streams(), streams);
        // The session opened in SetUp is still open, so the refusal did not disturb the running
        // store either.
        EXPECT_EQ(store->Live().at(0).active, 1);

        store.reset();  // a restart
        store = OpenStore(data);
        ASSERT_TRUE(store);
        EXPECT_EQ(store->Streams(), streams);
        // Opening the store must not change a file either, such as by clearing up after the
        // refused restore.
        EXPECT_EQ(Snapshot(data), before);
    }
}

// The bound depends on how well the archive was compressed, so the expected text is computed from
// the size of the file just made.
TEST_F(RestoreTest, TheSixtyFourTimesBoundNamesTheArchiveSize) {
    const std::string zip =
        MakeZip(dir / "bomb.zip", {{.name = "sessions/2021-07-01.ndjson", .data = "0", .repeat = 10'000'000}});
    const auto size = static_cast<int64_t>(fs::file_size(zip));
    auto r = store->RestoreBackup(zip, false, true, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "backup too large: it expands past " + std::to_string(64 * size) +
                                       " bytes, 64 times the archive's size (at sessions/2021-07-01.ndjson)");
}

// The history files of a data directory with their bytes.
std::map<std::string, std::string> history(const std::string& dir) {
    // The configuration and other files are left out, as the store being restored to has its own
    // before the restore. What stays are the day files and the open sessions.
    auto all = Snapshot(dir);
    std::erase_if(all, [](const auto& kv) {
        return !(kv.first.starts_with("samples/") || kv.first.starts_with("sessions/") ||
                 kv.first == "active-sessions.json");
    });
    return all;
}

// The target has a day the backup lacks and other bytes for a day the backup has. With replace,
// the history must equal the source exactly, so both are gone. Without it, the older day stays and
// the shared day holds its own line first, then the backup's.
TEST_F(RestoreTest, AGoodBackupComesBackWithAndWithoutReplace) {
    const std::string zip = exportTo("good.zip");
    const auto source = history(data);
    for (bool replace : {true, false}) {
        SCOPED_TRACE(replace ? "replace" : "merge");
        const std::string other = dir / (replace ? "replaced" : "merged");
        auto target = OpenStore(other);
        ASSERT_TRUE(AppendFile(other + "/samples/2020-01-01.ndjson", "older day\n"));
        ASSERT_TRUE(AppendFile(other + "/samples/2021-06-30.ndjson", "same day, other bytes\n"));
        auto r = target->RestoreBackup(zip, true, true, replace);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_TRUE(r->Config);
        // The source has three day files: samples and sessions of 2021-06-30 and the samples of
        // 2021-07-01.
        EXPECT_EQ(r->DataFiles, 3);

        auto want = source;
        if (!replace) {
            want["samples/2020-01-01.ndjson"] = "older day\n";
            want["samples/2021-06-30.ndjson"] = "same day, other bytes\n" + source.at("samples/2021-06-30.ndjson");
        }
        // Compared by bytes, so the open sessions must come back exactly as they were written,
        // too.
        EXPECT_EQ(history(other), want);
        EXPECT_FALSE(fs::exists(other + "/.restore-staging"));
        EXPECT_EQ(target->Streams(), store->Streams());
        EXPECT_EQ(target->Live().at(0).active, 1);

        // The old store is gone before the new one opens, so what follows is read from disk and
        // not left over in memory.
        target.reset();
        target = OpenStore(other);
        ASSERT_TRUE(target);
        EXPECT_EQ(target->Streams(), store->Streams());
        EXPECT_EQ(target->Live().at(0).active, 1);
    }
}

// A staging folder left in the data directory is cleared at two moments: when a store opens and
// when the next restore begins. The half-written file must not end up in the history.
TEST_F(RestoreTest, LeftoversOfAnInterruptedRestoreAreRemoved) {
    const std::string leftover = data + "/.restore-staging/new/samples/2021-06-30.ndjson";
    fs::create_directories(fs::path(leftover).parent_path());
    ASSERT_TRUE(AppendFile(leftover, "half\n"));
    store.reset();
    store = OpenStore(data);
    EXPECT_FALSE(fs::exists(data + "/.restore-staging")) << "at start";

    // Put there again while the store is running, so that clearing at the start cannot be what
    // removes it.
    fs::create_directories(fs::path(leftover).parent_path());
    ASSERT_TRUE(AppendFile(leftover, "half\n"));
    ASSERT_TRUE(store->RestoreBackup(exportTo("good.zip"), true, true, true));
    EXPECT_FALSE(fs::exists(data + "/.restore-staging")) << "at a restore";
    // The line of the backup, not the half one from the old staging folder, which had the same
    // file name.
    EXPECT_EQ(*ReadFile(data + "/samples/2021-06-30.ndjson"), "{\"s\":\"st\"}\n");
}

// A closed session's line as the ingest writes it.
std::string sessionLine(const std::string& id, const char* end, int64_t seconds) {
    // The start is worked back from the end, so start, end and duration agree; the last listing is
    // the end, as for a listener who left.
    const Instant e = At(end);
    return ToJSONLine(Session{.ID = id, .StreamID = "st", .Key = "k-" + id, .IP = "1.2.3.4", .Agent = "VLC",
                              .Start = e.AddSeconds(-seconds), .LastSeen = e, .End = e, .DurationSec = seconds});
}

// The count goes into the line but is not part of what identifies a sample, so two lines can
// differ in bytes and still be the same record.
std::string sampleLine(const std::string& stream, const char* time, int64_t listeners) {
    return ToJSONLine(Sample{stream, At(time), true, listeners, listeners, 128, "song", ""});
}

// Ends every line with a line feed. An empty text in the list gives an empty line.
std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

// The result keeps the current lines in their order and then adds the backup's lines that are not
// yet here, in the backup's order. Sessions are matched by ID, samples by time and stream, and
// other lines by their bytes. Where both sides have a record, the current one wins.
TEST_F(RestoreTest, AMergeIsTheUnionOfEachDayFile) {
    struct Case {
        const char* what;
        std::string file;
        // No value means that this side has no such file, which is not the same as an empty one.
        std::optional<std::string> current, backup;
        std::string want;
    };
    const std::string s1 = sessionLine("s1", "2021-05-03T10:00:32Z", 32);
    const std::string s1old = sessionLine("s1", "2021-05-03T10:00:19Z", 19);  // the same session, as the backup has it
    const std::string s2 = sessionLine("s2", "2021-05-03T11:00:00Z", 60);
    const std::string s3 = sessionLine("s3", "2021-05-03T12:00:00Z", 5);
    // The first 20 bytes of a session without a line feed, as a write cut short would leave them.
    const std::string cut = s3.substr(0, 20);
    const std::string at10 = sampleLine("st", "2021-05-04T10:00:00Z", 3);
    const std::string at10other = sampleLine("st", "2021-05-04T10:00:00Z", 2);
    // Noon at an offset of two hours is 10:00 UTC, the same moment as at10, so this sample has to
    // be dropped.
    const std::string at10zone = sampleLine("st", "2021-05-04T12:00:00+02:00", 2);
    const std::string at10b = sampleLine("b", "2021-05-04T10:00:00Z", 1);
    const std::string at1030 = sampleLine("st", "2021-05-04T10:00:30Z", 4);
    // In the case with sessions on both sides, the current s1 of 32 s stays and the s1 of 19 s is
    // dropped; s2 is here already, so s3 alone is added. Where the current file ends in a cut
    // line, the merge must first end that line, or the next record would run into it.
    const Case cases[] = {
        {"a day only in the backup", "sessions/2021-05-01.ndjson", std::nullopt, joined({s1, s2}), joined({s1, s2})},
        {"a day only here", "samples/2021-05-02.ndjson", joined({at10}), std::nullopt, joined({at10})},
        {"sessions on both sides: the current record of an ID stays", "sessions/2021-05-03.ndjson",
         joined({s1, s2}), joined({s1old, s3, s2}), joined({s1, s2, s3})},
        {"samples of the same time and stream are one, whatever the offset", "samples/2021-05-04.ndjson",
         joined({at10}), joined({at10other, at10zone, at10b, at1030}), joined({at10, at10b, at1030})},
        {"unparsable lines are kept once, by their bytes", "sessions/2021-05-05.ndjson", joined({"garbage"}) + cut,
         joined({"garbage", "other garbage", cut, s3}), joined({"garbage", cut, "other garbage", s3})},
        {"a record twice in the backup comes once", "sessions/2021-05-06.ndjson", joined({s1}), joined({s2, s2, ""}),
         joined({s1, s2})},
        {"lines that name no record of their kind", "samples/2021-05-07.ndjson", joined({R"({"s":"st"})"}),
         joined({R"({"s":"st"})", R"({"s":"other"})"}), joined({R"({"s":"st"})", R"({"s":"other"})"})},
        {"a day recorded further since the backup", "sessions/2021-05-09.ndjson", joined({s1, s2, s3}),
         joined({s1, s2}), joined({s1, s2, s3})},
        {"a backup whose last line was cut short while it was recorded", "sessions/2021-05-10.ndjson",
         joined({s1, s2}), joined({s1}) + cut, joined({s1, s2, cut})},
    };
    std::vector<ZipEntry> entries;
    for (const Case& c : cases) {
        if (c.current) {
            ASSERT_TRUE(WriteFileAtomic(data + "/" + c.file, *c.current));
        }
        if (c.backup) entries.push_back({.name = c.file, .data = *c.backup});
    }
    // A day the backup holds nothing new of stays the very file it was.
    ASSERT_TRUE(WriteFileAtomic(data + "/sessions/2021-05-08.ndjson", joined({s1, s2})));
    entries.push_back({.name = "sessions/2021-05-08.ndjson", .data = joined({s2})});
    // The inode tells whether the file was replaced, even by one with equal bytes: a new file
    // moved into its place would have another number.
    struct stat before {};
    ASSERT_EQ(::stat((data + "/sessions/2021-05-08.ndjson").c_str(), &before), 0);
    const auto config = *ReadFile(data + "/config.json");

    auto r = store->RestoreBackup(MakeZip(dir / "days.zip", entries), true, true, false);
    ASSERT_TRUE(r) << r.error().message();
    // Every day file in the archive counts, including those that added nothing: eight from the
    // table and the one of 2021-05-08.
    EXPECT_EQ(r->DataFiles, static_cast<int64_t>(entries.size()));
    for (const Case& c : cases) EXPECT_EQ(ReadFile(data + "/" + c.file).value_or("(none)"), c.want) << c.what;
    struct stat after {};
    ASSERT_EQ(::stat((data + "/sessions/2021-05-08.ndjson").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "a day with nothing to add is not rewritten";
    EXPECT_EQ(*ReadFile(data + "/sessions/2021-06-30.ndjson"), "{\"id\":\"x\"}\n") << "a day the backup lacks";
    EXPECT_EQ(*ReadFile(data + "/config.json"), config) << "an archive without config.json";
    EXPECT_EQ(store->Live().at(0).active, 1) << "an archive without open sessions";
    EXPECT_FALSE(fs::exists(data + "/.restore-staging"));
}

TEST_F(RestoreTest, AMergeTheDiskHasNoRoomForChangesNothing) {
    // A day far larger than any disk here (sparse, so it takes no room itself).
    const std::string big = data + "/sessions/2021-05-01.ndjson";
    // The file must exist before it can be resized.
    ASSERT_TRUE(WriteFileAtomic(big, ""));
    // Two to the power of 43 bytes, or 8 TiB.
    fs::resize_file(big, uintmax_t{1} << 43);
    const std::string zip = MakeZip(dir / "day.zip", {{.name = "sessions/2021-05-01.ndjson", .data = "x\n"}});
    auto r = store->RestoreBackup(zip, false, true, false);
    ASSERT_FALSE(r);
    // The amount named is the current file plus the 2 bytes the backup has for that day. It is
    // worked out from sizes before anything is copied.
    EXPECT_TRUE(r.error().message().starts_with("restore: no room to merge: the history to merge takes up to " +
                                                std::to_string((uintmax_t{1} << 43) + 2) + " bytes"))
        << r.error().message();
    EXPECT_EQ(fs::file_size(big), uintmax_t{1} << 43);
    EXPECT_FALSE(fs::exists(data + "/.restore-staging"));
    EXPECT_EQ(store->Live().at(0).active, 1);
}

// A store that records one stream with a short session gap, polled at t0 + offset.
class RecordingRestoreTest : public ::testing::Test {
protected:
    void SetUp() override { store = recorder(data); }

    // Static and given its directory, so that a test can set up a second installation in the same
    // way.
    static std::unique_ptr<Store> recorder(const std::string& dir) {
        auto st = OpenStore(dir);
        Settings s = st->GetSettings();
        // Tests that poll every 30 s see a session close at the first poll that lacks its
        // listener.
        s.SessionGapSec = 10;
        EXPECT_TRUE(st->SetSettings(s));
        st->SaveStream(Stream{.ID = "st", .StationID = st->PrimaryStation().ID, .Name = "Main", .Enabled = true});
        return st;
    }

    void poll(int64_t offset, std::vector<std::pair<std::string, int64_t>> listeners) {
        std::vector<Listener> ls;
        // All listeners share one address and agent, so tests tell them apart by key.
        for (auto& [key, connected] : listeners) ls.push_back(Listener{key, "1.2.3.4", "VLC", connected});
        store->Ingest("st", Sample{"st", t0.AddSeconds(offset), true, static_cast<int64_t>(ls.size())}, std::move(ls),
                      nullptr);
    }

    std::string backup() {
        std::string zip;
        EXPECT_TRUE(store->ExportBackup([&](std::string_view b) { zip.append(b); return true; }, true, true));
        // Numbered, so that a second backup does not overwrite the first.
        const std::string path = dir / ("backup-" + std::to_string(++backups) + ".zip");
        EXPECT_TRUE(WriteFileAtomic(path, zip));
        return path;
    }

    // The closed sessions of the day, in file order.
    std::vector<Session> closed() {
        // Read from the file and not from the store, so that a record written twice shows up
        // twice.
        std::vector<Session> out;
        for (const std::string& line : Lines(data + "/sessions/2021-07-02.ndjson"))
            if (auto s = RecordParser().Parse<Session>(line)) out.push_back(*s);
        return out;
    }

    // The day's samples, as seconds after t0, in file order.
    std::vector<int64_t> sampleTimes() {
        std::vector<int64_t> out;
        for (const std::string& line : Lines(data + "/samples/2021-07-02.ndjson"))
            if (auto s = RecordParser().Parse<Sample>(line)) out.push_back(SecondsBetween(t0, s->Time));
        return out;
    }

    TempDir dir;
    const std::string data = dir / "data";
    // The file names in the helpers are those of this day, so polls have to stay within the 14
    // hours left of it.
    const Instant t0 = At("2021-07-02T10:00:00Z");
    std::unique_ptr<Store> store;
    int backups = 0;
};

// When the backup is made, a, b and d are open at 35 s. By the time it is merged, d has closed at
// 35 s and b at 65 s, and c has arrived. The merge must not open b and d again nor set a back to
// 35 s.
TEST_F(RecordingRestoreTest, AMergeKeepsEverythingRecordedAfterTheBackup) {
    poll(0, {{"a", 5}, {"b", 5}, {"d", 5}});
    poll(30, {{"a", 35}, {"b", 35}, {"d", 35}});
    const std::string zip = backup();  // a, b and d open, 35 s each
    poll(60, {{"a", 65}, {"b", 65}, {"c", 9}});  // d closes at 35 s
    poll(90, {{"a", 95}, {"c", 39}});            // b closes at 65 s
    const auto before = closed();
    ASSERT_EQ(before.size(), 2u);

    auto r = store->RestoreBackup(zip, true, true, false);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(closed().size(), before.size()) << "the backup's records of this day are all here already";
    EXPECT_EQ(store->Live().at(0).active, 2) << "a and c stay open; b and d closed after the backup";

    poll(120, {});  // a and c close
    std::map<std::string, int64_t> seconds;
    std::set<std::string> ids;
    // A session brought back by mistake would close a second time at the last poll and show up
    // here as a repeated ID.
    for (const Session& s : closed()) {
        EXPECT_TRUE(ids.insert(s.ID).second) << "recorded twice: " << s.Key;
        seconds[s.Key] = s.DurationSec;
    }
    EXPECT_EQ(seconds, (std::map<std::string, int64_t>{{"a", 95}, {"b", 65}, {"c", 39}, {"d", 35}}));
    // The backup's samples at 0 and 30 are here already and are not added again.
    EXPECT_EQ(sampleTimes(), (std::vector<int64_t>{0, 30, 60, 90, 120}));
}

// The backup holds three open sessions. Merged into another installation, each meets a different
// state: its key is open there under another ID, its ID is recorded there as closed, or nothing is
// known of it. Just the last one may be added.
TEST_F(RecordingRestoreTest, TheBackupsOpenSessionsJoinOnlyWhereNothingIsKnownOfThem) {
    poll(0, {{"gone", 5}, {"stays", 5}, {"closed-here", 5}});
    const std::string zip = backup();
    std::map<std::string, Session> open;
    // Copies the sessions to learn the IDs the store gave them; the span of a minute on either
    // side of t0 covers all three.
    store->VisitOpenSessions(t0.AddSeconds(-60), t0.AddSeconds(60), "st", [&](Session& s) { open[s.Key] = s; });
    ASSERT_EQ(open.size(), 3u);

    // Another installation that records the same stream: "stays" is open
    // there under an ID of its own, the backup's "closed-here" is recorded as
    // closed there, "gone" it never saw.
    auto target = recorder(dir / "other");
    // Connected 35 at 30 points to a start 5 s before t0, the same connection as in the backup,
    // but this store gives the session its own ID.
    target->Ingest("st", Sample{"st", t0.AddSeconds(30), true, 1}, {Listener{"stays", "1.2.3.4", "VLC", 35}}, nullptr);
    // Keeps the ID from the backup, which is how the merge can tell that this open session has
    // since been closed.
    Session closedHere = open["closed-here"];
    closedHere.End = closedHere.LastSeen;
    ASSERT_TRUE(AppendFile(dir / "other/sessions/2021-07-02.ndjson", ToJSONLine(closedHere) + "\n"));

    auto r = target->RestoreBackup(zip, false, true, false);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(target->Live().at(0).active, 2) << "its own stays, the backup's gone";
    // Nobody is listed 30 s after the last listing, so with the gap of 10 s both open sessions
    // close and can be read from the file.
    target->Ingest("st", Sample{"st", t0.AddSeconds(60), true, 0}, {}, nullptr);
    std::map<std::string, std::pair<std::string, int64_t>> recorded;  // by key: ID, seconds
    for (const std::string& line : Lines(dir / "other/sessions/2021-07-02.ndjson")) {
        auto s = RecordParser().Parse<Session>(line);
        ASSERT_TRUE(s) << line;
        // A key that is there already makes emplace fail, so two records for one listener are
        // caught.
        EXPECT_TRUE(recorded.emplace(s->Key, std::pair{s->ID, s->DurationSec}).second) << "twice: " << line;
    }
    ASSERT_EQ(recorded.size(), 3u);
    // The session taken over keeps the backup's ID and its 5 s, as it was last listed at t0.
    EXPECT_EQ(recorded["gone"], std::pair(open["gone"].ID, int64_t{5}));
    EXPECT_NE(recorded["stays"].first, open["stays"].ID);
    EXPECT_EQ(recorded["stays"].second, 35);
}

// One thread goes on polling while the merge runs. Afterwards each poll must have left exactly one
// sample and each listener exactly one session, whether its line came from the ingest or from the
// backup.
TEST_F(RecordingRestoreTest, AMergeLosesNoLineTheIngestWritesMeanwhile) {
    // Older history on both sides, so that the merge takes a while.
    std::string day;
    // 2000 lines for each of 28 days, written before the backup is made, so the archive has them
    // too and the merge has to compare them all.
    for (int i = 0; i < 2000; ++i) day += sampleLine("st", "2021-06-01T10:00:00Z", i) + "\n";
    for (int d = 1; d <= 28; ++d)
        ASSERT_TRUE(WriteFileAtomic(data + fmt::format("/samples/2021-06-{:02}.ndjson", d), day));
    int64_t offset = 0;
    // Each listener stays five polls, one second apart, and leaves.
    auto step = [&] {
        // At offset 7 this is k1 with Connected 2. A listener is polled with 0 to 4 and then gone,
        // so a full session lasts 4 s. With the gap of 10 s, k0, last listed at 4, closes at
        // offset 15.
        const std::string key = "k" + std::to_string(offset / 5);
        poll(offset, {{key, offset % 5}});
        ++offset;
    };
    while (offset < 40) step();
    // By offset 40 the first session has long closed, so the backup has its line.
    const std::string zip = backup();
    while (offset < 60) step();
    // Today's first sample and session are only in the backup: the merge
    // must add them to the very files the ingest appends to meanwhile.
    for (const char* kind : {"samples", "sessions"}) {
        const std::string file = data + "/" + kind + "/2021-07-02.ndjson";
        const std::string text = *ReadFile(file);
        // Drops the first line and keeps the rest from after the first line feed.
        ASSERT_TRUE(WriteFileAtomic(file, text.substr(text.find('\n') + 1)));
    }

    // Atomic, as one thread sets it while the other reads it.
    std::atomic<bool> restored{false};
    // From here to the join, offset belongs to this thread; the main thread does nothing but
    // restore.
    std::thread recording([&] {
        while (!restored.load()) step();
    });
    auto r = store->RestoreBackup(zip, true, true, false);
    // Stopped and joined before the result is asserted: a failing ASSERT returns at once, and
    // destroying a thread that was not joined ends the program.
    restored = true;
    recording.join();
    ASSERT_TRUE(r) << r.error().message();
    const int64_t polled = offset;
    // 100 s on is past the gap for everyone, so each open session gets its line.
    poll(polled + 100, {});  // every listener has left

    std::vector<int64_t> want;
    for (int64_t i = 0; i < polled; ++i) want.push_back(i);
    want.push_back(polled + 100);
    // Lines merged in from the backup need not be in order of time within the file, so the times
    // are sorted before the comparison.
    std::vector<int64_t> got = sampleTimes();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want) << "polled " << polled << " times";
    std::set<std::string> keys, ids;
    for (const Session& s : closed()) {
        EXPECT_TRUE(ids.insert(s.ID).second) << "recorded twice: " << s.Key;
        keys.insert(s.Key);
        // The last listener may have been cut short. With 63 polls the last offset is 62, so k12
        // has 62 % 5 = 2 s and the others 4 s; the number of keys is then 62 / 5 + 1 = 13.
        EXPECT_EQ(s.DurationSec, s.Key == "k" + std::to_string((polled - 1) / 5) ? (polled - 1) % 5 : 4) << s.Key;
    }
    EXPECT_EQ(keys.size(), static_cast<size_t>((polled - 1) / 5 + 1));
    // The store's own count has to agree with the file, although one record was taken out and came
    // back through the merge.
    EXPECT_EQ(store->SessionsClosed(), static_cast<int64_t>(ids.size()));
}

// The file is spoilt while the store runs, so the restore finds a config.json it cannot read. It
// must move that file aside under a dated name before putting the backup's in its place, and say
// so in the log.
TEST_F(RestoreTest, AReplacedConfigThatNoLongerReadsIsKept) {
    const std::string zip = exportTo("good.zip");
    ASSERT_TRUE(WriteFileAtomic(data + "/config.json", "{\"streams\": ["));
    ASSERT_TRUE(OpenLogFile(dir / "sonarik.log"));
    auto r = store->RestoreBackup(zip, true, false, false);
    // Done before the assertion, so that the log no longer points into the temp directory even if
    // the restore failed.
    OpenLogFile("/dev/null");
    ASSERT_TRUE(r) << r.error().message();

    std::vector<std::string> kept;
    for (const auto& e : fs::directory_iterator(data))
        if (e.path().filename().string().starts_with("config.json.bad-")) kept.push_back(e.path().filename().string());
    ASSERT_EQ(kept.size(), 1u);
    // Eight digits and six after the name.
    EXPECT_TRUE(std::regex_match(kept[0], std::regex(R"(config\.json\.bad-\d{8}-\d{6})"))) << kept[0];
    // The bytes are those written above, so the file was kept as it was and not repaired.
    EXPECT_EQ(*ReadFile(data + "/" + kept[0]), "{\"streams\": [");
    const std::string log = *ReadFile(dir / "sonarik.log");
    EXPECT_NE(log.find("config.json could not be read"), std::string::npos) << log;
    EXPECT_NE(log.find("kept as " + kept[0]), std::string::npos) << log;
    // The restored file is read by a new store, since the old one could answer from memory.
    store.reset();
    store = OpenStore(data);
    ASSERT_TRUE(store) << "the restored config.json reads";
    EXPECT_EQ(store->Streams().size(), 1u);
}

}  // namespace
}  // namespace sonarik
