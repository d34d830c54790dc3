// Restoring a backup under faults and hostile archives: every refused archive
// leaves the data directory byte for byte as it was and a store that opens,
// and a good backup comes back whole with and without replacing the history.
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "recording_support.h"
#include "support/zip_fixture.h"

namespace sonarik {
namespace {

using namespace sonarik::testing;
namespace fs = std::filesystem;

// Unix mode words in octal, the file type in the high digits and the permissions in the low ones:
// 0100000 is a regular file, 040000 a folder, 0120000 a symbolic link and 020000 a character
// device.
constexpr int kFile = 0100644, kFolder = 040755, kLink = 0120777, kCharDevice = 020644;

class RestoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        store = OpenStore(data);
        store->SaveStream(Stream{.ID = "st", .StationID = store->PrimaryStation().ID, .Name = "Main", .Enabled = true});
        // Written straight to disk, past the store, so the tests know the exact bytes of a
        // finished day in each history folder.
        ASSERT_TRUE(AppendFile(data + "/samples/2021-06-30.ndjson", "{\"s\":\"st\"}\n"));
        ASSERT_TRUE(AppendFile(data + "/sessions/2021-06-30.ndjson", "{\"id\":\"x\"}\n"));
        ASSERT_TRUE(AppendFile(data + "/geo-auto.csv", "1,2,DE\n"));
        // Leaves one session open. The checks for one active listener after a refused restore, a
        // good one or a restart all rest on this.
        store->Ingest("st", Sample{"st", At("2021-07-01T10:00:00Z")}, {Listener{"k", "1.2.3.4", "VLC", 5}}, nullptr);
    }

    // The installation's own backup, as the download writes it.
    std::string exportTo(const std::string& name) {
        std::string zip;
        EXPECT_TRUE(store->ExportBackup([&](std::string_view b) { zip.append(b); return true; }, true, true));
        // The archive goes beside the data directory, not into it, so that it does not show up in
        // a snapshot of the data.
        EXPECT_TRUE(WriteFileAtomic(dir / name, zip));
        return dir / name;
    }

    TempDir dir;
    // Initialised from dir and therefore declared after it, since members are initialised in the
    // order of their declaration.
    const std::string data = dir / "data";
    std::unique_ptr<Store> store;
};

// Day files of a backup from another installation.
std::vector<ZipEntry> dayFiles(int n) {
    // The name has a fixed 0 before the day number, so n may be at most 9: 10 would give the day
    // "010".
    std::vector<ZipEntry> out;
    for (int i = 1; i <= n; ++i)
        out.push_back({.name = "samples/2021-06-0" + std::to_string(i) + ".ndjson", .data = "{\"s\":\"other\"}\n"});
    return out;
}

// Puts the extra entry in the middle: of two day files, one comes before it and one after. A
// restore that installed entries as it met them would have changed the data directory before it
// reached the bad one.
std::vector<ZipEntry> with(std::vector<ZipEntry> entries, const ZipEntry& extra) {
    entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(entries.size() / 2), extra);
    return entries;
}

TEST_F(RestoreTest, RefusedArchivesLeaveTheDataDirectoryAsItWas) {
    const std::string good = exportTo("good.zip");
    const std::string truncated = dir / "truncated.zip";
    // Keeps the first two thirds of the bytes. A zip file has its directory of entries at the end,
    // so that part is lost.
    ASSERT_TRUE(WriteFileAtomic(truncated, ReadFile(good)->substr(0, ReadFile(good)->size() * 2 / 3)));
    // Opening a pipe that has no writer normally blocks, so a restore that simply opened its path
    // would hang here instead of failing.
    const std::string fifo = dir / "backup-fifo.zip";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    fs::create_directory(dir / "folder.zip");

    std::vector<ZipEntry> damaged = dayFiles(3);
    for (ZipEntry& e : damaged) e.stored = true;
    // The second of three entries, samples/2021-06-02.ndjson, which is the name the expected error
    // has to give.
    damaged[1].damage = true;

    struct Case {
        const char* what;
        std::string path;
        std::string want;  // the error, or its beginning when it ends in "..."
        // Cases that give no limits run with the defaults, because the loop sets the limits anew
        // for each case.
        RestoreLimits limits = {};
    };
    // The archives are made while this table is built, so they all exist before the snapshot is
    // taken. In the case with maxBytes 1000, three bytes repeated 2000 times come to 6000. In the
    // free space case the reserve of INT64_MAX / 2 is more than a disk has free, which leaves 0
    // bytes, and config.json is already past that.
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

    // Files on disk and streams in memory are kept separately, since a refused restore could have
    // changed one without the other.
    const auto before = Snapshot(data);
    const auto streams = store->Streams();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        store->SetRestoreLimits(c.limits);
        // The last argument asks to replace the history, so a refusal that came too late would
        // show as lost day files.
        auto r = store->RestoreBackup(c.path, true, true, true);
        ASSERT_FALSE(r);
        const std::string& msg = r.error().message();
        // A trailing "..." asks for a matching beginning only: "backup config.json: ..." accepts
        // any message starting with "backup config.json: ". Without it the whole text has to
        // match.
        if (c.want.ends_with("...")) EXPECT_TRUE(msg.starts_with(c.want.substr(0, c.want.size() - 3))) << msg;
        else EXPECT_EQ(msg, c.want);
        EXPECT_EQ(Snapshot(data), before);
        EXPECT_EQ(store->Streams(), streams);
        // The session opened in SetUp is still live, so the refusal did not drop the state held in
        // memory either.
        EXPECT_EQ(store->Live().at(0).active, 1);

        store.reset();  // a restart
        store = OpenStore(data);
        ASSERT_TRUE(store);
        EXPECT_EQ(store->Streams(), streams);
        // Opening the store again must not change a byte, so the refused restore left nothing
        // behind for the start to clear or repair.
        EXPECT_EQ(Snapshot(data), before);
    }
}

TEST_F(RestoreTest, TheSixtyFourTimesBoundNamesTheArchiveSize) {
    // Ten million equal bytes compress roughly a thousandfold, so 64 times the archive's size is
    // far below what the entry expands to.
    const std::string zip =
        MakeZip(dir / "bomb.zip", {{.name = "sessions/2021-07-01.ndjson", .data = "0", .repeat = 10'000'000}});
    // Taken from the finished file because the compressed size depends on the compressor. An
    // archive of 10,000 bytes would give a bound of 640,000.
    const auto size = static_cast<int64_t>(fs::file_size(zip));
    auto r = store->RestoreBackup(zip, false, true, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "backup too large: it expands past " + std::to_string(64 * size) +
                                       " bytes, 64 times the archive's size (at sessions/2021-07-01.ndjson)");
}

// The history files of a data directory with their bytes.
std::map<std::string, std::string> history(const std::string& dir) {
    // Takes a full snapshot and drops what is not history, such as config.json and geo-auto.csv,
    // so that two installations can be compared by their day files and open sessions alone.
    auto all = Snapshot(dir);
    std::erase_if(all, [](const auto& kv) {
        return !(kv.first.starts_with("samples/") || kv.first.starts_with("sessions/") ||
                 kv.first == "active-sessions.json");
    });
    return all;
}

TEST_F(RestoreTest, AGoodBackupComesBackWithAndWithoutReplace) {
    const std::string zip = exportTo("good.zip");
    const auto source = history(data);
    for (bool replace : {true, false}) {
        SCOPED_TRACE(replace ? "replace" : "merge");
        const std::string other = dir / (replace ? "replaced" : "merged");
        auto target = OpenStore(other);
        // The target gets one day that the backup lacks and one that it has with other bytes, the
        // two situations in which replacing and merging could differ.
        ASSERT_TRUE(AppendFile(other + "/samples/2020-01-01.ndjson", "older day\n"));
        ASSERT_TRUE(AppendFile(other + "/samples/2021-06-30.ndjson", "same day, other bytes\n"));
        auto r = target->RestoreBackup(zip, true, true, replace);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_TRUE(r->Config);
        EXPECT_EQ(r->DataFiles, 3);

        // The expectation starts from the backup's own files. The day both sides have therefore
        // takes the backup's bytes in either mode, and only the older day depends on replace: it
        // stays after a merge and is gone after a replacement.
        auto want = source;
        if (!replace) want["samples/2020-01-01.ndjson"] = "older day\n";
        EXPECT_EQ(history(other), want);
        EXPECT_FALSE(fs::exists(other + "/.restore-staging"));
        EXPECT_EQ(target->Streams(), store->Streams());
        // The open session is live right after the restore, without a restart. The same check
        // after reopening shows that it also reached the disk.
        EXPECT_EQ(target->Live().at(0).active, 1);

        target.reset();
        target = OpenStore(other);
        ASSERT_TRUE(target);
        EXPECT_EQ(target->Streams(), store->Streams());
        EXPECT_EQ(target->Live().at(0).active, 1);
    }
}

TEST_F(RestoreTest, LeftoversOfAnInterruptedRestoreAreRemoved) {
    const std::string leftover = data + "/.restore-staging/new/samples/2021-06-30.ndjson";
    fs::create_directories(fs::path(leftover).parent_path());
    ASSERT_TRUE(AppendFile(leftover, "half\n"));
    // The old store is closed first, so the removal checked next belongs to the opening of the new
    // one.
    store.reset();
    store = OpenStore(data);
    EXPECT_FALSE(fs::exists(data + "/.restore-staging")) << "at start";

    // Put back while the store is open: this time no start comes in between, and the restore
    // itself has to clear the old staging folder.
    fs::create_directories(fs::path(leftover).parent_path());
    ASSERT_TRUE(AppendFile(leftover, "half\n"));
    ASSERT_TRUE(store->RestoreBackup(exportTo("good.zip"), true, true, true));
    EXPECT_FALSE(fs::exists(data + "/.restore-staging")) << "at a restore";
    // The day has the backup's line and nothing of "half": the leftover was neither installed nor
    // appended to.
    EXPECT_EQ(*ReadFile(data + "/samples/2021-06-30.ndjson"), "{\"s\":\"st\"}\n");
}

}  // namespace
}  // namespace sonarik
