// The import page over real HTTP with an old installation's database written
// by libsqlite3 (progress while running, the outcome, the stream that receives
// the history), and the connection test against a closed port and a small
// imitation server.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "importer/manager.h"
#include "web/forms.h"
#include "web/front_fixture.h"

namespace sonarik::web {
namespace {

using sonarik::testing::TempDir;
using namespace sonarik::testing;

// Session i starts i times 600 seconds after this moment, so the 40 sessions of the first test all
// start within the first 23400 seconds of that day.
constexpr int64_t kJan2021 = 1609459200;  // 2021-01-01T00:00:00Z

// An old installation's database: lookups, one sessions table, one peaks table.
void writeOldDatabase(const std::string& path, int sessions) {
    // ASSERT_EQ can stand here because the function returns void. A failure leaves this helper
    // alone, and the calling test goes on.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // The whole script is gathered in one string and run by a single sqlite3_exec. BEGIN comes
    // after the tables and lookups, so the many session and peak rows share one transaction
    // instead of being committed one by one.
    std::string sql =
        "CREATE TABLE ipmapping(id INTEGER PRIMARY KEY AUTOINCREMENT, ip TEXT UNIQUE);"
        "CREATE TABLE useragents(id INTEGER PRIMARY KEY AUTOINCREMENT, agent TEXT);"
        "CREATE TABLE countries(id INTEGER PRIMARY KEY, name TEXT, iso TEXT);"
        "CREATE TABLE radio1_listeners_1(id INTEGER PRIMARY KEY, ip INTEGER, listener INTEGER, start INTEGER,"
        " end INTEGER, agent INTEGER, country INTEGER);"
        "CREATE TABLE radio1_peaks(id INTEGER PRIMARY KEY, listeners INTEGER, time INTEGER);"
        "INSERT INTO ipmapping VALUES(1, '203.0.113.7');"
        "INSERT INTO useragents VALUES(1, 'VLC/3.0.18');"
        "INSERT INTO countries VALUES(1, 'Germany', 'DE');"
        "BEGIN;";
    for (int i = 0; i < sessions; ++i) {
        // Starts lie 600 seconds apart and a session lasts 300, so sessions do not overlap: the
        // first covers seconds 0 to 300, the second 600 to 900.
        const int64_t start = kJan2021 + i * 600;
        // NULL for the INTEGER PRIMARY KEY lets SQLite number the rows. The two 1s after the
        // listener number and times, and the first 1, point at the single rows of the lookup
        // tables.
        sql += "INSERT INTO radio1_listeners_1 VALUES(NULL, 1, " + std::to_string(i) + ", " + std::to_string(start) +
               ", " + std::to_string(start + 300) + ", 1, 1);";
        // The peaks cycle through 0 to 6, so samples with no listeners are part of the history
        // too.
        sql += "INSERT INTO radio1_peaks VALUES(NULL, " + std::to_string(i % 7) + ", " + std::to_string(start) + ");";
    }
    // Two rows with dates no real session has.
    sql += "INSERT INTO radio1_listeners_1 VALUES(NULL, 1, 99998, 5, 10, 1, 1);";
    // The row before this one ends ten seconds into 1970, and this one lies in the year 5138. They
    // are the two rows the first test expects to find counted as skipped.
    sql += "INSERT INTO radio1_listeners_1 VALUES(NULL, 1, 99999, 99999999999, 99999999999, 1, 1);";
    sql += "COMMIT;";
    char* err = nullptr;
    // EXPECT rather than ASSERT, so that the message is freed and the database closed after a
    // failure as well. On success err stays null, which sqlite3_free accepts.
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
}

// Holds the import task at its first progress report until released.
class ImportGate {
public:
    // The observer runs on the thread that reports progress and blocks it there. It has to be
    // attached before the import starts, and it keeps a pointer to this gate, so the gate must
    // live as long as reports can arrive.
    void Attach(importer::Manager& m) {
        m.SetObserver([this](const importer::ImportStatus&) {
            std::unique_lock lock(mu_);
            // The predicate is checked before waiting, so a report that comes after Open passes
            // straight through, and a spurious wake-up does not let the import go early.
            cv_.wait(lock, [this] { return open_; });
        });
    }
    // The gate stays open once opened, so a test, the fixture's destructor and the gate's own
    // destructor can each call this without harm.
    void Open() {
        std::lock_guard lock(mu_);
        open_ = true;
        cv_.notify_all();
    }
    ~ImportGate() { Open(); }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool open_ = false;
};

// Polls the status every 5 ms for up to one minute. When the time runs out the test is marked as
// failed and the last status is returned, so a stuck import does not hang the run here.
importer::ImportStatus waitDone(importer::Manager& m) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    auto st = m.GetStatus();
    while (!st.Done && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        st = m.GetStatus();
    }
    EXPECT_TRUE(st.Done);
    return st;
}

class ImportPage : public ::testing::Test {
protected:
    ImportPage() : front_(dir_.path()) {}
    // This body runs before any member is destroyed, and front_, declared last, is the first to
    // go. If a failed ASSERT ends a test while the gate is shut, the import is released here
    // instead of still waiting during that shutdown.
    ~ImportPage() override { gate_.Open(); }

    // Matches the exact name in the stored configuration. A stream that has been renamed therefore
    // drops out of the result even though it still exists.
    std::vector<Stream> imported() {
        std::vector<Stream> out;
        for (const Stream& s : front_.stored().streams)
            if (s.Name == "Imported history") out.push_back(s);
        return out;
    }

    SandboxHome home_;
    // The old database gets a folder of its own, so searching it for .db files cannot meet the
    // data of the running front.
    TempDir dir_, old_;
    ImportGate gate_;  // opened by the destructor before the front stops the import
    LiveFront front_;
};

// Takes the page through its three states: idle with a form, running with a refresh and no form,
// and finished with the result and the form again.
TEST_F(ImportPage, RunningImportRefreshesThenShowsTheResult) {
    writeOldDatabase(old_ / "old.db", 40);
    std::string body = front_.get("/config/import")->body;
    EXPECT_TRUE(Contains(body, "<h1>Import old data</h1>"));
    EXPECT_TRUE(Contains(body, R"~(<form method="post" action="/config/import/start")~"));
    EXPECT_TRUE(Contains(body, R"~(placeholder="/path/to/sonarik.db")~"));
    EXPECT_FALSE(Contains(body, "http-equiv=\"refresh\""));
    EXPECT_FALSE(Contains(body, "Import finished"));

    // Without the gate an import of 40 sessions could be over before the page is fetched, and the
    // running state would be missed.
    gate_.Attach(front_.server().Importer());
    // The path names the folder, not the file, and has blanks at both ends: the import has to trim
    // it and find old.db inside.
    EXPECT_EQ(front_.action("/config/import/start", {{"path", "  " + old_.path() + "  "}}), "/config/import");
    body = front_.get("/config/import")->body;
    EXPECT_TRUE(Contains(body, R"~(<meta http-equiv="refresh" content="3">)~"));
    // An icon drawn by the page itself: emoji need a font that plain machines lack.
    EXPECT_TRUE(Contains(body, "</svg> Import running — you can leave this page; it continues in the background."));
    EXPECT_TRUE(Contains(body, "<legend>Progress</legend>"));
    EXPECT_TRUE(Contains(body, "<span class=\"l\">listener samples imported</span>"));
    EXPECT_TRUE(Contains(body, "· into Imported history</p>"));
    EXPECT_FALSE(Contains(body, "action=\"/config/import/start\"")) << "no start form while running";
    // A second start while one runs changes nothing.
    EXPECT_EQ(front_.action("/config/import/start", {{"path", old_.path()}}), "/config/import");
    // The import is still held at its first report, yet the stream already exists. The second
    // start has not added another.
    EXPECT_EQ(imported().size(), 1u);

    gate_.Open();
    const auto st = waitDone(front_.server().Importer());
    EXPECT_EQ(st.Err, "");
    // The table holds 42 rows: the 40 regular ones are imported and the two with impossible dates
    // are skipped.
    EXPECT_EQ(st.Sessions, 40);
    EXPECT_EQ(st.Skipped, 2);
    body = front_.get("/config/import")->body;
    EXPECT_FALSE(Contains(body, "http-equiv=\"refresh\""));
    EXPECT_TRUE(Contains(body, "<div class=\"note ok\">✓ Import finished.</div>"));
    EXPECT_TRUE(Contains(body, "<legend>Result</legend>"));
    EXPECT_TRUE(Contains(body, "<span class=\"n\">40</span><span class=\"l\">sessions imported</span>"));
    EXPECT_TRUE(Contains(body, "<span class=\"n\">2</span><span class=\"l\">skipped (bad dates)</span>"));
    EXPECT_TRUE(Contains(body, "imported into <b>Imported history</b>"));
    EXPECT_TRUE(Contains(body, "action=\"/config/import/start\""));

    // The stream made for it: disabled, under the primary station, with the store's defaults.
    auto streams = imported();
    // A fatal check, because the first element is read right after it.
    ASSERT_EQ(streams.size(), 1u);
    const Stream& s = streams[0];
    EXPECT_EQ(s.StationID, front_.store().PrimaryStation().ID);
    EXPECT_EQ(s.Type, "icecast");
    EXPECT_EQ(s.Host, "imported");
    EXPECT_EQ(s.Port, 8000);
    EXPECT_EQ(s.SID, 1);
    EXPECT_EQ(s.AdminUser, "admin");
    EXPECT_FALSE(s.Enabled);
    // The range leaves a day free on both sides. The last session starts 39 * 600 = 23400 seconds
    // after the base and ends at 23700, inside the upper bound, so a count of 40 means that none
    // was lost or filed under another stream.
    auto sessions = front_.store().SessionsRange(Instant::FromUnix(kJan2021 - 86400),
                                                 Instant::FromUnix(kJan2021 + 40 * 600 + 86400), s.ID);
    EXPECT_EQ(sessions.size(), 40u);
}

// Runs three imports of the same file: the first makes the stream, the second reuses it, and the
// third, after a renaming, has to make a new one.
TEST_F(ImportPage, TheImportedHistoryStreamIsFoundByItsNameOnly) {
    writeOldDatabase(old_ / "old.db", 3);
    auto& m = front_.server().Importer();
    front_.action("/config/import/start", {{"path", old_ / "old.db"}});
    // Each import must be finished before the next start, since a start during a running import is
    // ignored.
    waitDone(m);
    front_.action("/config/import/start", {{"path", old_ / "old.db"}});
    waitDone(m);
    auto streams = imported();
    ASSERT_EQ(streams.size(), 1u) << "a second import reuses the stream";
    const std::string first = streams[0].ID;

    Stream renamed = streams[0];
    // The copy keeps its ID, so saving it renames the existing stream.
    renamed.Name = "Old station";
    front_.store().SaveStream(renamed);
    front_.action("/config/import/start", {{"path", old_ / "old.db"}});
    waitDone(m);
    streams = imported();
    // There is one match again because the renamed stream no longer counts. The differing ID shows
    // that this one is new.
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_NE(streams[0].ID, first) << "a renamed stream is no longer found";
}

// Covers two ways to fail: a path refused before any import starts, reported in the redirect, and
// a file that fails during the import, reported by its status.
TEST_F(ImportPage, PathsWithoutDatabasesAndDamagedFilesAreReported) {
    // The blanks in the folder's name have to survive the trip through the redirect's query as
    // well.
    const std::string empty = old_ / "no dbs here";
    ASSERT_TRUE(MakeDirs(empty));
    struct Case {
        std::string path;
        std::string msg;
    };
    const Case cases[] = {
        {empty, "No database found: no .db files found under " + empty},
        {"   ", "No database found: no path given"},
    };
    for (const Case& c : cases) {
        // The raw header is needed here, because the test is about how the blanks are escaped.
        const std::string loc = front_.rawLocation("/config/import/start", {{"path", c.path}});
        EXPECT_EQ(loc, "/config/import?msg=" + urlMsg(c.msg));
        EXPECT_FALSE(Contains(loc, "+")) << loc;
        // Each case satisfies one half: the empty folder gives "no .db files", the blank path
        // gives "no path given".
        EXPECT_TRUE(Contains(loc, "no%20.db%20files") || Contains(loc, "no%20path")) << loc;
        const std::string body = front_.get("/config/import?msg=" + urlMsg(c.msg))->body;
        EXPECT_TRUE(Contains(body, "<div class=\"note err\">No database found: ")) << body;
    }
    EXPECT_TRUE(imported().empty()) << "no stream is made for a path without databases";

    // A named pipe or a device is refused at once; the import never waits on one.
    const std::string pipe = old_ / "pipe.db";
    // Opening a named pipe for reading normally blocks until a writer appears, and none ever does
    // here. The name ends in .db, so the ending alone would not rule it out.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    const Case special[] = {
        {pipe, "No database found: " + pipe + " is a named pipe, not a file"},
        {"/dev/null", "No database found: /dev/null is a device, not a file"},
    };
    for (const Case& c : special) {
        EXPECT_EQ(front_.rawLocation("/config/import/start", {{"path", c.path}}), "/config/import?msg=" + urlMsg(c.msg));
        EXPECT_FALSE(front_.server().Importer().Running()) << c.path;
    }

    // The ending is right but the content is no SQLite database, so the failure shows up after the
    // start and the test has to wait for the end of the import.
    ASSERT_TRUE(WriteFileAtomic(old_ / "broken.db", std::string(5000, 'x')));
    front_.action("/config/import/start", {{"path", old_ / "broken.db"}});
    const auto st = waitDone(front_.server().Importer());
    // Only the presence of an error is checked, not its wording.
    EXPECT_NE(st.Err, "");
    const std::string body = front_.get("/config/import")->body;
    EXPECT_TRUE(Contains(body, "<div class=\"note err\">✗ Import finished with an error: ")) << body;
}

// A port on 127.0.0.1 that nothing listens on.
int closedPort() {
    // The port in the zeroed address is 0, which asks the kernel for a free one at bind.
    // getsockname then reads which one it chose, and the socket is closed without ever having
    // listened.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    // The port is stored in network byte order. Port 8000 is 0x1F40; read directly on a
    // little-endian machine it would come out as 0x401F, or 16415.
    return ntohs(a.sin_port);
}

class Diag : public ::testing::Test {
protected:
    Diag() : front_(dir_.path()) {}

    // Saves an enabled stream pointing at the given local port and returns the ID it was stored
    // under. The angle brackets in the name and the unusual password are there to be searched for
    // in the page: one must appear escaped, the other not at all.
    std::string addStream(int port, std::string type) {
        Stream s;
        s.StationID = front_.store().PrimaryStation().ID;
        s.Name = "Test <stream>";
        s.Type = std::move(type);
        s.Host = "127.0.0.1";
        s.Port = port;
        s.Mount = "/live";
        s.AdminUser = "admin";
        s.AdminPass = "hunter2-secret";
        s.Enabled = true;
        return front_.store().SaveStream(s).first.ID;
    }

    SandboxHome home_;
    TempDir dir_;
    LiveFront front_;
};

// A missing parameter, an empty one and an unknown ID must give the same plain answer.
TEST_F(Diag, UnknownOrMissingStreamIs404) {
    for (const char* path : {"/diag", "/diag?stream=", "/diag?stream=nope"}) {
        auto res = front_.get(path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 404) << path;
        EXPECT_EQ(res->body, "404 page not found\n") << path;
    }
}

// A failed connection is a result of the test, not an error of the page: the status is still 200
// and the failure stands in the report.
TEST_F(Diag, ClosedPortShowsTheFailureOfEveryProbe) {
    const std::string id = addStream(closedPort(), "icecast");
    auto res = front_.get("/diag?stream=" + id);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    const std::string& b = res->body;
    EXPECT_TRUE(Contains(b, "<h1>Connection test — Test &lt;stream&gt;</h1>"));
    EXPECT_TRUE(Contains(b, "Raw responses from each endpoint, using the stored admin password."));
    EXPECT_TRUE(Contains(b, "<pre class=\"report\">Stream: Test &lt;stream&gt;   type=icecast"));
    EXPECT_TRUE(Contains(b, "== Icecast admin listclients =="));
    EXPECT_TRUE(Contains(b, "ERROR: "));
    EXPECT_TRUE(Contains(b, R"~(<a class="btn sec" href="/config">← Back to Config</a>)~"));
    EXPECT_TRUE(Contains(b, R"~(<a href="/config" class="on">Config</a>)~"));
    EXPECT_FALSE(Contains(b, "hunter2-secret"));
}

// The same server answer is fetched under three settings, so differences in the page come from the
// setting alone.
TEST_F(Diag, ShowsListenerAddressesOnlyAsTheSettingKeepsThem) {
    httplib::Server fake;
    // The answer mixes an IPv4 address, an IPv6 address and a clock time, whose colons could be
    // mistaken for part of an IPv6 address.
    fake.Get("/admin/listclients", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content("<icestats><source mount=\"/live\"><listener><IP>203.0.113.7</IP></listener>"
                        "<listener><IP>2001:db8:abcd:12::5</IP></listener><Connected>12:30:45</Connected>"
                        "</source></icestats>",
                        "text/xml");
    });
    // Binding comes before the serving thread, because the stream needs the chosen port number.
    const int port = fake.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { fake.listen_after_bind(); });
    const std::string id = addStream(port, "icecast");
    struct Case {
        const char* mode;
        std::vector<std::string> want, notWant;
    };
    const Case cases[] = {
        {"full", {"&lt;IP&gt;203.0.113.7&lt;", "&lt;IP&gt;2001:db8:abcd:12::5&lt;"}, {}},
        {"truncated", {"&lt;IP&gt;203.0.113.0&lt;", "&lt;IP&gt;2001:db8:abcd::&lt;"}, {"203.0.113.7", "2001:db8:abcd:12"}},
        {"hashed", {"&lt;IP&gt;[listener address]&lt;"}, {"203.0.113", "2001:db8"}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(front_.store().UpdateSettings([&](Settings& s) {
            s.ListenerAddresses = c.mode;
            return Ok();
        }));
        const std::string b = front_.get("/diag?stream=" + id)->body;
        for (const std::string& w : c.want) EXPECT_TRUE(Contains(b, w)) << c.mode << ": " << w << "\n" << b;
        for (const std::string& n : c.notWant) EXPECT_FALSE(Contains(b, n)) << c.mode << ": " << n;
        EXPECT_TRUE(Contains(b, "12:30:45")) << "a time is no address";
        EXPECT_TRUE(Contains(b, "127.0.0.1:" + std::to_string(port))) << "the stream's own server stays";
    }
    // listen_after_bind returns once the server is stopped, so stop has to come before join.
    fake.stop();
    serving.join();
}

TEST_F(Diag, AnswersOfAServerAreShownAsText) {
    httplib::Server fake;
    std::string authSeen;
    fake.Get("/admin/listclients", [&](const httplib::Request& req, httplib::Response& res) {
        // Written on the server's thread and read by the test only after the join, so the string
        // needs no lock.
        authSeen = req.get_header_value("Authorization");
        res.set_content("<icestats><source mount=\"/live\"><Listeners>1</Listeners><script>alert(1)</script>"
                        "</source></icestats>",
                        "text/xml");
    });
    // Together with the unserved status-json.xsl this gives one report holding a 200, a 401 and a
    // 404: a refused probe does not end the others.
    fake.Get("/admin/stats", [](const httplib::Request&, httplib::Response& res) {
        res.status = 401;
        res.set_content("unauthorized", "text/plain");
    });
    const int port = fake.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { fake.listen_after_bind(); });

    const std::string id = addStream(port, "icecast");
    auto res = front_.get("/diag?stream=" + id);
    // The server is stopped and its thread joined before the first ASSERT. Leaving the test with
    // the thread still joinable would end the whole process.
    fake.stop();
    serving.join();
    ASSERT_TRUE(res);
    const std::string& b = res->body;
    EXPECT_TRUE(Contains(b, "GET /admin/listclients?mount=/live   (auth=true)\nstatus=200"));
    EXPECT_TRUE(Contains(b, "&lt;script&gt;alert(1)&lt;/script&gt;"));
    EXPECT_FALSE(Contains(b, "<script>alert(1)"));
    EXPECT_TRUE(Contains(b, "status=401"));
    EXPECT_TRUE(Contains(b, "status=404")) << "status-json.xsl is not served by the imitation";
    EXPECT_TRUE(authSeen.starts_with("Basic ")) << "the stored admin login is used";
    EXPECT_FALSE(Contains(b, "hunter2-secret"));
}

}  // namespace
}  // namespace sonarik::web
