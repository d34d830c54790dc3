// The clean and backup pages over real HTTP: erasing the history only after
// DELETE, the backup archive as a download checked with unzip, and restoring
// it into a fresh data directory.
#include <cstdio>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "web/forms.h"
#include "web/front_fixture.h"
#include "web/history.h"
#include "web/tz.h"
#include "support/zip_fixture.h"

namespace sonarik::web {
namespace {

using sonarik::testing::TempDir;
using namespace sonarik::testing;

// Output of a shell command, and whether it ended with status 0.
std::pair<std::string, bool> run(const std::string& cmd) {
    // Only standard output is captured; what the command writes to standard error goes to the
    // test's own. A pipe that cannot be opened counts as a failed command with no output.
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return {"", false};
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // pclose waits for the command and returns its wait status, not its exit code, so the code has
    // to be unpacked. A command ended by a signal fails WIFEXITED and counts as not ok.
    int status = pclose(p);
    return {out, WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

// Lists the day files of both kinds as "samples/name" and "sessions/name", relative to dir, so
// that lists from two data directories can be compared directly. Sorting is needed because a
// directory iterator gives no fixed order.
std::vector<std::string> dayFiles(const std::string& dir) {
    std::vector<std::string> out;
    for (const char* kind : {"samples", "sessions"}) {
        // With an error code a folder that does not exist yields no entries instead of throwing,
        // so a fresh or erased data directory gives an empty list.
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(dir + "/" + kind, ec))
            out.push_back(std::string(kind) + "/" + e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A running front on a temporary data directory with one stream and three days of recorded
// history. The tests compare the day files on disk with what the pages and redirects say.
class Maintenance : public ::testing::Test {
protected:
    // The stream is saved first because the history is filed under the ID that the store gives it.
    // The history is then written straight into the day files, not through the running store.
    Maintenance() : front_(dir_.path()) {
        Stream s;
        s.StationID = front_.store().PrimaryStation().ID;
        s.Name = "Main <1>";
        s.Type = "icecast";
        s.Host = "radio.example";
        s.Port = 8000;
        s.AdminPass = "pw";
        s.Enabled = true;
        stream_ = front_.store().SaveStream(s).first.ID;
        sonarik::testing::HistoryPlan plan;
        plan.streamIDs = {stream_};
        // From four days ago to one day ago: the span touches three or four dates and stays inside
        // the period of one week that the tests query.
        plan.from = Instant::Now().AddSeconds(-4 * 86400).InLocal();
        plan.seconds = 3 * 86400;
        plan.sessionsPerDay = 50;
        plan.pollSeconds = 600;
        sonarik::testing::WriteHistory(dir_.path(), plan);
    }

    // The target of a 303 answer, with percent escapes already decoded by the HTTP client. Use
    // rawLocation to check the escaping itself. Without an answer the test fails and the result is
    // empty.
    std::string location(const httplib::Result& res) {
        EXPECT_TRUE(res);
        if (!res) return "";
        EXPECT_EQ(res->status, 303) << res->body;
        return res->get_header_value("Location");
    }

    // The order of these members matters: front_ is built from the path of dir_, so dir_ must come
    // first. Destruction runs backwards, so the front is gone before its directory.
    SandboxHome home_;
    TempDir dir_;
    LiveFront front_;
    std::string stream_;
};

TEST_F(Maintenance, CleanErasesOnlyAfterExactlyDELETE) {
    // The list holds names, not contents. At least six files must be there, or the comparisons
    // after each refused word would prove little.
    const auto files = dayFiles(dir_.path());
    ASSERT_GE(files.size(), 6u);
    // Other letter case, a blank on either side and an empty field are all refused: the word is
    // compared as typed, without trimming.
    for (const char* wrong : {"delete", " DELETE", "DELETE ", "", "Delete"}) {
        EXPECT_EQ(front_.action("/config/clean/run", {{"confirm", wrong}}), "/config/clean?wrong=1") << '"' << wrong << '"';
        EXPECT_EQ(dayFiles(dir_.path()), files) << '"' << wrong << '"';
    }
    // The right word in a GET is refused by its method, so following a URL has no effect; only a
    // POST of the form erases.
    EXPECT_EQ(front_.get("/config/clean/run?confirm=DELETE")->status, 405) << "a link cannot erase";

    const std::string capitals = "Nothing was erased: type <b>DELETE</b> in capital letters to confirm.";
    // The warning has to appear with wrong=1 and be absent without it, which shows that the query
    // parameter brings it up and that it is not fixed text of the page.
    EXPECT_TRUE(Contains(front_.get("/config/clean?wrong=1")->body, capitals));
    std::string body = front_.get("/config/clean")->body;
    EXPECT_FALSE(Contains(body, capitals));
    EXPECT_TRUE(Contains(body, "<h1>Clean database</h1>"));
    EXPECT_TRUE(Contains(body, R"~(<input name="confirm" placeholder="DELETE" autocomplete="off" required>)~"));
    EXPECT_TRUE(Contains(body, "Type <b>DELETE</b> to confirm"));
    EXPECT_TRUE(Contains(body, R"~(<button type="submit" class="danger">Erase all listener data</button>)~"));
    EXPECT_TRUE(Contains(body, R"~(<a href="/config">← Cancel</a>)~"));
    EXPECT_TRUE(Contains(body, R"~(<a href="/config" class="on">Config</a>)~"));

    EXPECT_EQ(front_.action("/config/clean/run", {{"confirm", "DELETE"}}), "/config/clean?done=1");
    EXPECT_TRUE(dayFiles(dir_.path()).empty());
    // An assertion that stops the test, because the next line reads the first element.
    ASSERT_EQ(front_.stored().streams.size(), 1u) << "streams stay";
    EXPECT_EQ(front_.stored().streams[0].AdminPass, "pw");
    body = front_.get("/config/clean?done=1")->body;
    EXPECT_TRUE(Contains(body, "✓ All stored listeners and sessions were erased."));
    EXPECT_TRUE(Contains(body, R"~(<a class="btn" href="/">Back to dashboard</a>)~"));
    EXPECT_FALSE(Contains(body, "name=\"confirm\""));
    // The history lay within the last week, so a count of 0 here means that the running front no
    // longer answers from the erased days.
    EXPECT_EQ(front_.get("/sessions?period=1w")->body.find("<span class=\"n\">0</span>") != std::string::npos, true);
}

// Plants one session with an address of its own, forgets that address, and checks the count
// reported, the day file and the export.
TEST_F(Maintenance, ForgetAnAddressSaysHowManySessionsChanged) {
    // A session is filed under the local date of its end, so the file is named after the same
    // moment that End gets below.
    const std::string day = DateText(Instant::Now().AddSeconds(-2 * 86400).InLocal().Civil());
    const std::string file = dir_ / ("sessions/" + day + ".ndjson");
    Session s;
    s.ID = "forgetme";
    s.StreamID = stream_;
    s.Key = stream_ + "|ice|/live|77";
    s.IP = "203.0.113.77";
    s.Start = Instant::Now().AddSeconds(-2 * 86400 - 60).InLocal();
    s.LastSeen = s.End = Instant::Now().AddSeconds(-2 * 86400).InLocal();
    // One record is one line, so this append adds exactly one newline, which the line counts rely
    // on.
    ASSERT_TRUE(AppendFile(file, ToJSONLine(s) + "\n"));
    auto lineCount = [&] {
        const std::string text = *ReadFile(file);
        return std::count(text.begin(), text.end(), '\n');
    };
    const auto linesBefore = lineCount();
    // The address must be in the export first, or its absence at the end would prove nothing. This
    // also makes the front read the day before it changes.
    EXPECT_TRUE(Contains(front_.get("/export/sessions.csv?period=1w")->body, "203.0.113.77"));

    const std::string page = front_.get("/config/forget")->body;
    EXPECT_TRUE(Contains(page, R"~(<input name="address" placeholder="1.2.3.4" autocomplete="off" required>)~"));
    EXPECT_FALSE(Contains(page, "name=\"how\"")) << "addresses kept in full have no other form to keep";
    EXPECT_EQ(front_.get("/config/forget/run?address=203.0.113.77")->status, 405) << "a link cannot forget";
    // A field of blanks counts as empty and leads back to the form with a message.
    EXPECT_EQ(front_.rawLocation("/config/forget/run", {{"address", "  "}}),
              "/config/forget?msg=Enter%20the%20address%20to%20forget.");

    // Here blanks around the input are trimmed, unlike the confirming word of the clean page. The
    // redirect carries the counts that the page then puts into words.
    EXPECT_EQ(front_.action("/config/forget/run", {{"address", " 203.0.113.77 "}}), "/config/forget?sessions=1&files=1");
    EXPECT_TRUE(Contains(front_.get("/config/forget?sessions=1&files=1")->body,
                         "✓ 1 session(s) changed in 1 day file(s)."));
    // The whole line goes, not just the address in it: one line fewer than after the append.
    EXPECT_EQ(lineCount(), linesBefore - 1);
    EXPECT_FALSE(Contains(*ReadFile(file), "203.0.113.77"));
    // The same export as before the change: a front still answering from what it read of that day
    // earlier would fail here.
    EXPECT_FALSE(Contains(front_.get("/export/sessions.csv?period=1w")->body, "203.0.113.77"));
}

TEST_F(Maintenance, BackupDownloadIsAZipOfTheInstallation) {
    sonarik::testing::ScopedTZ tz("Europe/Berlin");
    // 14:03:09 local time on 2 May 2024.
    front_.server().SetClock([] { return Instant::FromUnix(1714651389, 0, 7200); });

    EXPECT_EQ(front_.rawLocation("/config/backup/export"),
              "/config/backup?msg=Choose%20what%20to%20include%20in%20the%20backup.");
    // Only the value "on" counts as ticked, so 1 and yes choose nothing. This redirect is read
    // decoded, the next check reads the same one as sent, with its blanks as %20.
    EXPECT_EQ(location(front_.get("/config/backup/export?config=1&data=yes")), "/config/backup?msg=Choose what to include in the backup.");
    EXPECT_EQ(front_.rawLocation("/config/backup/export?config=1&data=yes"),
              "/config/backup?msg=Choose%20what%20to%20include%20in%20the%20backup.");
    EXPECT_TRUE(Contains(front_.get("/config/backup?msg=Choose%20what%20to%20include%20in%20the%20backup.")->body,
                         "<div class=\"note err\">Choose what to include in the backup.</div>"));

    struct Case {
        const char* query;
        bool config, data;
    };
    // Taken once, as an export must leave the day files alone. The fourth combination, neither
    // box, is the one refused above.
    const auto files = dayFiles(dir_.path());
    for (const Case& c : {Case{"config=on&data=on", true, true}, Case{"config=on", true, false},
                          Case{"data=on", false, true}}) {
        auto res = front_.get(std::string("/config/backup/export?") + c.query);
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200) << c.query;
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/zip");
        // The name carries the local time of the front's clock: 1714651389 is 12:03:09 UTC, and
        // the offset of 7200 s makes it 14:03:09, hence 140309.
        EXPECT_EQ(res->get_header_value("Content-Disposition"), "attachment; filename=sonarik-backup-20240502-140309.zip");
        // Each case overwrites the same archive. It lies beside the samples and sessions folders,
        // so dayFiles does not list it.
        const std::string zip = dir_ / "out.zip";
        ASSERT_TRUE(WriteFileAtomic(zip, res->body));
        auto [listing, ok] = run("unzip -l " + zip);
        ASSERT_TRUE(ok) << c.query << "\n" << listing;
        // In the listing the name ends its line after a blank, so the blank and the newline make
        // this match the whole name and not the tail of a longer path.
        EXPECT_EQ(Contains(listing, " config.json\n"), c.config) << listing;
        for (const std::string& f : files) EXPECT_EQ(Contains(listing, " " + f + "\n"), c.data) << f << "\n" << listing;
        // The listing reads only the directory of the archive; -t unpacks every entry and checks
        // its checksum, and q keeps the output short.
        auto [tested, fine] = run("unzip -tq " + zip);
        EXPECT_TRUE(fine) << tested;
    }
}

TEST_F(Maintenance, RestoreIntoAFreshDataDirectory) {
    auto res = front_.get("/config/backup/export?config=on&data=on");
    ASSERT_TRUE(res);
    // The blanks inside the name must survive the form, while the blanks and the newline put
    // around the path below must be trimmed.
    const std::string zip = dir_ / "backup with blanks.zip";
    ASSERT_TRUE(WriteFileAtomic(zip, res->body));
    const auto files = dayFiles(dir_.path());
    const StoredConfig old = front_.stored();

    TempDir fresh;
    LiveFront other(fresh.path());
    // The second installation starts without streams, so those found after the restore can only
    // come from the backup.
    EXPECT_TRUE(other.stored().streams.empty());
    const std::string ok = other.rawLocation(
        "/config/backup/restore", {{"path", "  " + zip + " \n"}, {"config", "on"}, {"data", "on"}, {"replace", "on"}});
    // The number counts day files only; the settings are named in words and not counted.
    const std::string want = "Restored settings & streams and " + std::to_string(files.size()) +
                             " data file(s). Restart the app so the settings and port take effect.";
    EXPECT_EQ(ok, "/config/backup?ok=1&msg=" + urlMsg(want));
    EXPECT_EQ(dayFiles(fresh.path()), files);
    const StoredConfig now = other.stored();
    ASSERT_EQ(now.streams.size(), 1u);
    EXPECT_EQ(now.streams[0], old.streams[0]);
    EXPECT_EQ(other.store().Streams(), old.streams) << "the running store took the restored catalogue";
    auto page = other.get("/config/backup?ok=1&msg=" + urlMsg(want));
    EXPECT_TRUE(Contains(page->body, "<div class=\"note ok\">✓ Restored settings &amp; streams and "));

    // History only.
    TempDir third;
    // A third, empty installation restores with data alone: the message leaves out the settings,
    // and no stream may appear.
    LiveFront history(third.path());
    EXPECT_EQ(history.rawLocation("/config/backup/restore", {{"path", zip}, {"data", "on"}}),
              "/config/backup?ok=1&msg=" + urlMsg("Restored " + std::to_string(files.size()) +
                                                  " data file(s). Restart the app so the settings and port take effect."));
    EXPECT_TRUE(history.stored().streams.empty());

    struct Case {
        Fields fields;
        std::string msg;
    };
    const std::string junk = dir_ / "junk.zip";
    ASSERT_TRUE(WriteFileAtomic(junk, "not a zip at all"));
    // The first three choose nothing usable: a blank path, no boxes, boxes with values other than
    // "on". The last two reach the archive and fail there.
    const Case failures[] = {
        {{{"path", "   "}, {"config", "on"}, {"data", "on"}}, "Enter the backup file path and choose what to restore."},
        {{{"path", zip}}, "Enter the backup file path and choose what to restore."},
        {{{"path", zip}, {"config", "yes"}, {"data", "1"}}, "Enter the backup file path and choose what to restore."},
        {{{"path", dir_ / "missing.zip"}, {"data", "on"}}, "Restore failed: open backup: "},
        {{{"path", junk}, {"data", "on"}}, "Restore failed: "},
    };
    for (const Case& c : failures) {
        std::string loc = history.rawLocation("/config/backup/restore", c.fields);
        // Only the start is compared, because the failure messages go on with details that are not
        // fixed here.
        EXPECT_TRUE(loc.starts_with("/config/backup?msg=" + urlMsg(c.msg))) << loc;
        EXPECT_FALSE(Contains(loc, "ok=1")) << loc;
        EXPECT_FALSE(Contains(loc, "+")) << "blanks travel as %20: " << loc;
    }
}

TEST_F(Maintenance, ARefusedRestoreShowsWhyAndChangesNothing) {
    // Opening a named pipe for reading waits for a writer, and none ever comes. The restore must
    // therefore recognise the pipe without blocking, or this test hangs.
    const std::string fifo = dir_ / "pipe.zip";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // A good entry comes before the bad one in the archives made with plus. Its date is far from
    // the recorded history, so a restore that wrote entries before checking them all would leave a
    // new file for the snapshot to show.
    const std::vector<ZipEntry> day = {{.name = "samples/2021-06-01.ndjson", .data = "{}\n"}};
    auto plus = [&](ZipEntry e) {
        auto entries = day;
        entries.push_back(std::move(e));
        return entries;
    };
    struct Case {
        std::string path, reason;
    };
    // The modes are Unix file types with permissions: 0120777 is a symbolic link and 040755 a
    // folder. The archive of folders holds no file at all, so there is nothing in it to restore.
    const Case cases[] = {
        {MakeZip(dir_ / "config.zip", plus({.name = "config.json", .data = "{\"streams\": 7}"})),
         "backup config.json: expected an array"},
        {MakeZip(dir_ / "link.zip", plus({.name = "samples/2021-06-02.ndjson", .data = "/", .mode = 0120777})),
         "backup entry samples/2021-06-02.ndjson is a symbolic link, not a plain file"},
        {MakeZip(dir_ / "folders.zip", {{.name = "samples/", .mode = 040755}, {.name = "sessions/", .mode = 040755}}),
         "this does not look like a Sonarik backup"},
        {fifo, "open backup: " + fifo + " is a named pipe, not a file"},
        {dir_.path(), "open backup: " + dir_.path() + " is a folder, not a file"},
    };
    // Keeps the entries that start with "s", which covers samples and sessions, and config.json.
    // The archives and the pipe made above lie in the same directory and drop out by their names.
    auto unchanged = [&] {
        auto files = Snapshot(dir_.path());
        std::erase_if(files, [](const auto& kv) { return !kv.first.starts_with("s") && kv.first != "config.json"; });
        return files;
    };
    const auto before = unchanged();
    ASSERT_GE(before.size(), 8u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Replace is ticked, so a refusal that came only after the old history was removed would
        // show in the snapshot.
        const std::string loc = front_.rawLocation(
            "/config/backup/restore", {{"path", c.path}, {"config", "on"}, {"data", "on"}, {"replace", "on"}});
        std::string want = "Restore failed: " + c.reason;
        if (want.ends_with("...")) want.resize(want.size() - 3);
        ASSERT_TRUE(loc.starts_with("/config/backup?msg=" + urlMsg(want))) << loc;
        EXPECT_FALSE(Contains(loc, "ok=1")) << loc;
        const std::string page = front_.get(loc)->body;
        // The reason is compared unescaped, which works while it has no character that the page
        // escapes; one with an ampersand or angle bracket would need its escaped form here.
        EXPECT_TRUE(Contains(page, "<div class=\"note err\">" + want)) << page;
        EXPECT_FALSE(Contains(page, "✓")) << page;
        EXPECT_EQ(unchanged(), before);
        EXPECT_EQ(front_.store().Streams().size(), 1u);
    }
}

TEST_F(Maintenance, RestoreByUploadRoundTripsABackup) {
    auto exported = front_.get("/config/backup/export?config=on&data=on");
    ASSERT_TRUE(exported);
    ASSERT_EQ(exported->status, 200);
    // Names and settings are noted before the erasing below, as the state that the upload has to
    // bring back.
    const auto files = dayFiles(dir_.path());
    const StoredConfig old = front_.stored();

    // The data changes after the backup: history erased, the stream gone.
    EXPECT_EQ(front_.action("/config/clean/run", {{"confirm", "DELETE"}}), "/config/clean?done=1");
    EXPECT_EQ(front_.action("/config/stream/delete", {{"id", stream_}}), "/config?saved=deleted");
    ASSERT_TRUE(dayFiles(dir_.path()).empty());
    ASSERT_TRUE(front_.store().Streams().empty());

    // Posts a multipart form and returns the redirect decoded, so the expected messages here are
    // plain text and not passed through urlMsg.
    auto upload = [&](httplib::MultipartFormDataItems items) {
        auto res = front_.client().Post("/config/backup/upload", items);
        EXPECT_TRUE(res);
        if (!res) return std::string();
        EXPECT_EQ(res->status, 303) << res->body;
        return res->get_header_value("Location");
    };
    // The items are name, content, file name and content type; a ticked box is a part without a
    // file name.
    const std::string loc = upload({{"config", "on", "", ""},
                                    {"data", "on", "", ""},
                                    {"replace", "on", "", ""},
                                    {"backup", exported->body, "sonarik-backup.zip", "application/zip"}});
    EXPECT_EQ(loc, "/config/backup?ok=1&msg=Restored settings & streams and " + std::to_string(files.size()) +
                       " data file(s). Restart the app so the settings and port take effect.");
    EXPECT_EQ(dayFiles(dir_.path()), files);
    EXPECT_EQ(front_.store().Streams(), old.streams);
    for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
        EXPECT_FALSE(e.path().filename().string().starts_with(".restore-upload")) << "the upload is removed";

    struct Case {
        httplib::MultipartFormDataItems items;
        std::string msg;
    };
    // The first case is what a browser sends when no file was chosen: a part with an empty file
    // name and no content. The second has a file but no box ticked, the third a file that is no
    // archive.
    const Case failures[] = {
        {{{"data", "on", "", ""}, {"backup", "", "", "application/octet-stream"}},
         "Choose the backup file to upload and what to restore."},
        {{{"backup", exported->body, "b.zip", "application/zip"}},
         "Choose the backup file to upload and what to restore."},
        {{{"data", "on", "", ""}, {"backup", "not a zip at all", "b.zip", "application/zip"}}, "Restore failed: "},
    };
    for (const Case& c : failures) {
        const std::string got = upload(c.items);
        EXPECT_TRUE(got.starts_with("/config/backup?msg=" + c.msg)) << got;
        EXPECT_FALSE(Contains(got, "ok=1")) << got;
    }
    EXPECT_EQ(front_.get("/config/backup/upload")->status, 405);
}

TEST_F(Maintenance, BackupPageTextsAndForms) {
    // Fetched without a query, so this is the page in its first state: boxes ticked and no
    // message.
    const std::string body = front_.get("/config/backup")->body;
    EXPECT_TRUE(Contains(body, "<h1>Backup &amp; restore</h1>"));
    EXPECT_TRUE(Contains(body, R"~(<form method="get" action="/config/backup/export">)~"));
    EXPECT_TRUE(Contains(body, R"~(<input type="checkbox" name="config" checked> Settings &amp; streams)~"));
    EXPECT_TRUE(Contains(body, R"~(<input type="checkbox" name="data" checked> Listener history (data))~"));
    EXPECT_TRUE(Contains(body, "Download backup (.zip)"));
    EXPECT_TRUE(Contains(body, R"~(placeholder="/path/to/sonarik-backup-YYYYMMDD-HHMMSS.zip")~"));
    EXPECT_TRUE(Contains(body, R"~(<input type="checkbox" name="replace" checked> Replace current data (recommended on a new PC))~"));
    EXPECT_TRUE(Contains(body, "Restore from this backup? With “Replace current data” ticked, existing history on this PC is removed first."));
    EXPECT_TRUE(Contains(body, "<p class=\"hint\">With <b>Replace current data</b> ticked, the history on this PC is removed and the backup’s takes its place; unticked, the backup adds only what this PC’s history lacks, and nothing recorded here is removed or overwritten.</p>"));
    EXPECT_TRUE(Contains(body, "<h2>Moving to another PC — quick steps</h2>"));
    // The multipart encoding is required for the file's content; with the default encoding a
    // browser sends only its name.
    EXPECT_TRUE(Contains(body, R"~(<form method="post" action="/config/backup/upload" enctype="multipart/form-data")~"));
    EXPECT_TRUE(Contains(body, R"~(<input type="file" name="backup" accept=".zip,application/zip" required>)~"));
    EXPECT_TRUE(Contains(body, R"~(<a class="btn sec" href="/config">← Back to Config</a>)~"));
    EXPECT_FALSE(Contains(body, "class=\"note err\""));
    // A message from the query is text.
    const std::string hostile = front_.get("/config/backup?msg=" + urlMsg("<script>x</script>"))->body;
    // The message comes from the URL, which anyone can write, so its markup must arrive escaped
    // and be shown as text.
    EXPECT_TRUE(Contains(hostile, "<div class=\"note err\">&lt;script&gt;x&lt;/script&gt;</div>"));
}

}  // namespace
}  // namespace sonarik::web
