/*
 * Checks that a store's backup can be exported, restored and refused, and that cleaning removes
 * history but not settings. Each test starts from a store in a temporary folder, seeded with one
 * stream, history files for a past day and one live listener. Archives come either from the
 * store's own export or from a Python script, which can hold entries the store wouldn't write.
 * Exported files are inspected with the unzip command, so the zip format is judged by a separate
 * tool. The tests therefore need python3 and unzip on the machine.
 */
#include <cstdio>
#include <filesystem>

#include <gtest/gtest.h>

#include "recording_support.h"

namespace sonarik {
namespace {

using namespace sonarik::testing;
namespace fs = std::filesystem;

// Returns what the command wrote to standard output. The exit status is dropped, so a failed
// command shows up as missing text in the caller's comparison.
std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

class BackupTest : public ::testing::Test {
protected:
    void SetUp() override {
        store = OpenStore(dir / "data");
        store->SaveStream(Stream{.ID = "st", .Name = "Main", .Enabled = true});
        // The past-day files are written directly into the data folders, not through the store.
        // notes.txt has a different extension, to show how export and restore treat a file that
        // isn't a day of history.
        ASSERT_TRUE(AppendFile(dir / "data/samples/2021-06-30.ndjson", "{\"s\":\"st\"}\n"));
        ASSERT_TRUE(AppendFile(dir / "data/sessions/2021-06-30.ndjson", "{\"id\":\"x\"}\n"));
        ASSERT_TRUE(AppendFile(dir / "data/samples/notes.txt", "kept too\n"));
        // Ingesting one listener creates the 2021-07-01 samples file and the open session that
        // later tests expect as one active listener.
        store->Ingest("st", Sample{"st", At("2021-07-01T10:00:00Z")}, {Listener{"k", "1.2.3.4", "VLC", 5}}, nullptr);
    }

    // The export arrives in chunks, and returning true asks for the next. They are joined in
    // memory and written as one file, whose path is returned for the shell commands and for
    // RestoreBackup.
    std::string exportTo(const std::string& name, bool withConfig, bool withData) {
        std::string zip;
        EXPECT_TRUE(store->ExportBackup([&](std::string_view b) { zip.append(b); return true; }, withConfig, withData));
        EXPECT_TRUE(WriteFileAtomic(dir / name, zip));
        return dir / name;
    }

    // A zip made by Python's zipfile with the given entries.
    std::string makeZip(const std::string& name, const std::vector<std::pair<std::string, std::string>>& entries) {
        std::string script = "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w')\n";
        // Names and contents are pasted into single-quoted Python literals, so they can't contain
        // a quote, and a backslash has to be escaped once for C++ and again for Python.
        for (const auto& [n, c] : entries) script += "z.writestr(" + std::string("'") + n + "','" + c + "')\n";
        script += "z.close()\n";
        EXPECT_TRUE(WriteFileAtomic(dir / "mk.py", script));
        run("python3 " + dir / "mk.py" + " " + dir / name);
        return dir / name;
    }

    // Declared before store so that it is destroyed after it, and the store goes away while its
    // folder still exists.
    TempDir dir;
    std::unique_ptr<Store> store;
};

TEST_F(BackupTest, ExportListsEntriesInOrderForAnotherZipTool) {
    std::string zip = exportTo("b.zip", true, true);
    std::string listing = run("unzip -Z1 " + zip);
    EXPECT_EQ(listing,
              "config.json\nsamples/2021-06-30.ndjson\nsamples/2021-07-01.ndjson\nsamples/notes.txt\n"
              "sessions/2021-06-30.ndjson\nactive-sessions.json\n");
    // Defl:N is how unzip marks normal deflate, so this shows that entries are compressed and not
    // just stored.
    EXPECT_NE(run("unzip -v " + zip).find("Defl:N"), std::string::npos);
    EXPECT_EQ(run("unzip -p " + zip + " sessions/2021-06-30.ndjson"), "{\"id\":\"x\"}\n");
    EXPECT_EQ(run("unzip -Z1 " + exportTo("c.zip", true, false)), "config.json\n");
}

TEST_F(BackupTest, RoundTripsIntoFreshDataDirectory) {
    std::string zip = exportTo("b.zip", true, true);
    auto fresh = OpenStore(dir / "fresh");
    auto r = fresh->RestoreBackup(zip, true, true, true);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(r->Config);
    // Two sample days and one session day. The config and the active sessions aren't counted, and
    // notes.txt is exported but not restored.
    EXPECT_EQ(r->DataFiles, 3);
    EXPECT_EQ(*ReadFile(dir / "fresh/sessions/2021-06-30.ndjson"), "{\"id\":\"x\"}\n");
    EXPECT_FALSE(FileExists(dir / "fresh/samples/notes.txt"));
    EXPECT_EQ(fresh->Streams().at(0).Name, "Main");
    EXPECT_EQ(fresh->PrimaryStation(), store->PrimaryStation());
    auto live = fresh->Live();
    ASSERT_EQ(live.size(), 1u);
    // The listener's open session travelled through active-sessions.json, as the fresh store has
    // ingested nothing itself.
    EXPECT_EQ(live[0].active, 1);
}

TEST_F(BackupTest, HistoryOnlyRestoreWithoutReplaceKeepsOtherDays) {
    std::string zip = exportTo("b.zip", false, true);
    EXPECT_EQ(run("unzip -Z1 " + zip).find("config.json\n"), std::string::npos);
    auto other = OpenStore(dir / "other");
    ASSERT_TRUE(AppendFile(dir / "other/samples/2020-01-01.ndjson", "old\n"));
    // Config is requested although the archive has none: the restore succeeds and reports Config
    // as false. The last argument is what decides about days missing from the archive, kept here
    // and removed by the second restore below.
    auto r = other->RestoreBackup(zip, true, true, false);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->Config);
    EXPECT_TRUE(FileExists(dir / "other/samples/2020-01-01.ndjson"));
    ASSERT_TRUE(other->RestoreBackup(zip, false, true, true));
    EXPECT_FALSE(FileExists(dir / "other/samples/2020-01-01.ndjson"));
}

TEST_F(BackupTest, BadArchivesChangeNothing) {
    std::string notZip = dir / "not.zip";
    ASSERT_TRUE(WriteFileAtomic(notZip, "hello, this is text"));
    std::string good = exportTo("good.zip", true, true);
    std::string truncated = dir / "trunc.zip";
    // A zip keeps its directory of entries at the end, so the first 100 bytes alone can't be
    // opened.
    ASSERT_TRUE(WriteFileAtomic(truncated, ReadFile(good)->substr(0, 100)));
    struct Case {
        std::string path, prefix;
    };
    const Case cases[] = {
        {notZip, "open backup: "},
        {truncated, "open backup: "},
        {makeZip("foreign.zip", {{"active-sessions.json", "null"}, {"readme.txt", "x"}}),
         "this does not look like a Sonarik backup"},
        {dir / "missing.zip", "open backup: "},
    };
    for (const auto& c : cases) {
        auto r = store->RestoreBackup(c.path, true, true, true);
        ASSERT_FALSE(r) << c.path;
        EXPECT_TRUE(r.error().message().starts_with(c.prefix)) << r.error().message();
        // Replace was requested, so a restore that cleared the old history before checking the
        // archive would fail here.
        EXPECT_TRUE(FileExists(dir / "data/samples/2021-06-30.ndjson"));
    }
}

TEST_F(BackupTest, UnsafeEntryNamesAreSkipped) {
    // The four backslashes end up as a single one in the entry name, after C++ and then Python
    // have each halved them.
    std::string zip = makeZip("evil.zip", {{"samples/../escape.ndjson", "x"},
                                           {"sessions/a\\\\b.ndjson", "x"},
                                           {"/tmp/abs.ndjson", "x"},
                                           {"samples/notes.txt", "x"},
                                           {"samples/2021-01-02.ndjson", "ok"}});
    auto r = store->RestoreBackup(zip, true, true, false);
    ASSERT_TRUE(r) << r.error().message();
    // Only the last of the five entries may be written. This count is also what covers the
    // backslash and absolute names, which have no file check of their own.
    EXPECT_EQ(r->DataFiles, 1);
    EXPECT_FALSE(FileExists(dir / "data/escape.ndjson"));
    // SetUp has already put a notes.txt there, so the test looks for the archive's content instead
    // of the file's absence.
    EXPECT_FALSE(FileExists(dir / "data/samples/notes.txt") && *ReadFile(dir / "data/samples/notes.txt") == "x");
    EXPECT_EQ(*ReadFile(dir / "data/samples/2021-01-02.ndjson"), "ok");
}

TEST_F(BackupTest, CleanEmptiesHistoryAndKeepsTheRest) {
    ASSERT_TRUE(AppendFile(dir / "data/geo-auto.csv", "1,2,DE\n"));
    // The clock is set an hour past the ingested sample, so the time checked at the end can only
    // match if cleaning stamped the stream anew.
    store->SetClock([] { return At("2021-07-01T11:00:00Z"); });
    ASSERT_TRUE(store->CleanData());
    EXPECT_TRUE(fs::is_empty(dir / "data/samples"));
    EXPECT_TRUE(fs::is_empty(dir / "data/sessions"));
    EXPECT_FALSE(FileExists(dir / "data/active-sessions.json"));
    EXPECT_TRUE(FileExists(dir / "data/geo-auto.csv"));
    EXPECT_TRUE(FileExists(dir / "data/config.json"));
    auto live = store->Live();
    // The stream itself stays listed after cleaning, with its listeners gone.
    EXPECT_EQ(live[0].active, 0);
    EXPECT_TRUE(live[0].listeners.empty());
    EXPECT_EQ(live[0].sample.Time, At("2021-07-01T11:00:00Z"));
    EXPECT_EQ(live[0].sample.StreamID, "st");
}

}  // namespace
}  // namespace sonarik
