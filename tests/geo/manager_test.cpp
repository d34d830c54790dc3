// The geo manager: which file it loads at start, when a download is due, the
// record in geo.meta.json, and updates against a real HTTP server on
// 127.0.0.1 that answers plain and gzip bodies, 404s, HTML and oversized ones.
#include "geo/manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <regex>
#include <stop_token>
#include <thread>

#include "geo/download.h"
#include "geo/geo_files.h"
#include "geo/test_util.h"
#include "support/http_server.h"

namespace sonarik::geo {
namespace {

namespace fs = std::filesystem;
using geotest::readText;
using geotest::TempDir;
using geotest::writeText;

constexpr char kAuCsv[] = "1.0.0.0,1.0.0.255,OC,AU,Queensland,South Brisbane\n";
constexpr char kNzCsv[] = "16777216,16777471,NZ\n";
constexpr char kCnCsv[] = "16777472,16777727,CN\n";
const Location kAu{"AU", "Australia", "Queensland", "South Brisbane"};
const Location kNz{"NZ", "New Zealand", "", ""};

// Without a time the updated_at key is left out altogether, not written as empty. The template
// goes in unescaped, so it must not contain quotes or backslashes. The doubled brace at the end is
// how fmt prints a single one.
std::string metaJson(std::optional<Instant> updated, std::string_view tmpl) {
    std::string s = "{";
    if (updated) s += fmt::format("\"updated_at\": \"{}\", ", FormatRFC3339(*updated));
    s += fmt::format("\"url\": \"x\", \"template\": \"{}\", \"source\": \"geo-auto.csv\"}}", tmpl);
    return s;
}

// Counts back in whole seconds with a day of 86400, so daysAgo(2) lies 172800 seconds in the past.
Instant daysAgo(double days) { return Instant::Now().AddSeconds(static_cast<int64_t>(-days * 86400)); }

TEST(FirstUserCSV, UpperCaseNamesFirstThenByNameSkippingTheAutoFile) {
    struct Case {
        std::vector<std::string> files;
        std::string want;
    };
    // The automatic file's name is reserved in any letter case, so GEO-AUTO.CSV is not taken for a
    // user's file. The ending is less lenient: .csv and .CSV count, a.Csv does not. Z.CSV comes
    // before a.csv although z is the later letter.
    const Case cases[] = {
        {{"b.csv", "a.csv", "Z.CSV", "geo-auto.csv"}, "Z.CSV"},
        {{"b.csv", "a.csv", "geo-auto.csv"}, "a.csv"},
        {{"B.CSV", "A.CSV", "a.csv"}, "A.CSV"},
        {{"geo-auto.csv", "GEO-AUTO.CSV"}, ""},
        {{"GEO-AUTO.CSV", "x.csv"}, "x.csv"},
        {{"Geo-Auto.CSV", "geo-auto.csv.tmp", "notes.txt"}, ""},
        {{"a.Csv", "b.csv.gz"}, ""},
        {{"mydb.CSV", "geo-auto.csv"}, "mydb.CSV"},
        {{}, ""},
    };
    for (const auto& c : cases) {
        TempDir dir;
        for (const auto& f : c.files) writeText(dir.file(f), "x");
        // The name would sort before the files of every case, so a search that forgot to check for
        // regular files would return this directory.
        fs::create_directory(dir.path() / "0-folder.csv");
        std::string got = firstUserCSV(dir.str());
        // The function returns a path, or an empty string when there is no candidate; only the
        // file name is compared, as the directory differs on each run.
        EXPECT_EQ(got.empty() ? "" : fs::path(got).filename().string(), c.want) << ::testing::PrintToString(c.files);
    }
}

TEST(LoadExisting, UserCsvWinsAndIsNeverDue) {
    TempDir dir;
    writeText(dir.file("mydb.CSV"), kNzCsv);
    writeText(dir.file("geo-auto.csv"), kAuCsv);
    // A download 400 days old would be overdue at any interval tried below, so only the user's
    // file can be what keeps Due() false.
    const std::string meta_text = metaJson(daysAgo(400), "t");
    writeText(dir.file("geo.meta.json"), meta_text);
    DB db;
    Manager m(db, dir.str());
    m.LoadExisting();
    EXPECT_FALSE(m.Managed());
    EXPECT_EQ(m.MetaInfo().Source, "mydb.CSV");
    EXPECT_EQ(db.Source(), "mydb.CSV");
    EXPECT_EQ(db.Lookup("1.0.0.1"), kNz);
    for (int64_t days : {0, 1, 30}) {
        EXPECT_FALSE(m.Due(days, "t"));
        // A changed template makes an automatic file due at once, but not while a user's file is
        // in charge.
        EXPECT_FALSE(m.Due(days, "another template"));
    }
    // The record is read even though the automatic file is not the one in use.
    EXPECT_EQ(m.MetaInfo().Template, "t");
    // The meta file is read but not rewritten.
    EXPECT_EQ(readText(dir.file("geo.meta.json")), meta_text);
}

TEST(LoadExisting, ChoosesWhatIsOnDisk) {
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> files;
        bool managed;
        std::string source;  // the database's
        Location at_1_0_0_1;
    };
    // A user's file that fails to parse still counts as the choice: the manager is not managed and
    // does not fall back to geo-auto.csv, so the database stays empty. A broken automatic file
    // leaves the manager managed. GEO-AUTO.CSV is neither a user's file nor the automatic one, so
    // nothing is loaded from it.
    const Case cases[] = {
        {"auto file only", {{"geo-auto.csv", kAuCsv}}, true, "geo-auto.csv", kAu},
        {"nothing", {}, true, "", {}},
        {"upper-case auto name is no user file", {{"GEO-AUTO.CSV", kNzCsv}}, true, "", {}},
        {"broken user file", {{"mine.csv", "1,2,\"AU\n"}, {"geo-auto.csv", kAuCsv}}, false, "", {}},
        {"broken auto file", {{"geo-auto.csv", "<html></html>\n"}}, true, "", {}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        for (const auto& [name, text] : c.files) writeText(dir.file(name), text);
        DB db;
        Manager m(db, dir.str());
        m.LoadExisting();
        EXPECT_EQ(m.Managed(), c.managed) << c.name;
        EXPECT_EQ(db.Source(), c.source) << c.name;
        EXPECT_EQ(db.Lookup("1.0.0.1"), c.at_1_0_0_1) << c.name;
    }
}

TEST(Due, FollowsTheFileTheTemplateAndTheInterval) {
    struct Case {
        std::string name;
        bool auto_file;
        std::optional<std::string> meta;
        double mtime_days_ago;
        int64_t days;
        std::string tmpl;
        bool want;
    };
    // The recorded time comes before the file's own time: with a record 2 days old and a file 40
    // days old, nothing is due. The file's time counts only when no time is recorded. Without a
    // record the known template is empty, so any template given counts as a change. A record that
    // does not decode is dropped whole; keeping its template "t" would make the last case not due.
    // INT64_MAX days would overflow if turned into seconds without care.
    const Case cases[] = {
        {"no geo-auto.csv", false, metaJson(daysAgo(1), "t"), 0, 30, "t", true},
        {"template changed", true, metaJson(daysAgo(1), "t"), 1, 30, "t2", true},
        {"empty template is no change", true, metaJson(daysAgo(1), "t"), 1, 30, "", false},
        {"0 days means 30: 29 ago", true, metaJson(daysAgo(29), "t"), 0, 0, "t", false},
        {"0 days means 30: 31 ago", true, metaJson(daysAgo(31), "t"), 0, 0, "t", true},
        {"negative days means 30", true, metaJson(daysAgo(31), "t"), 0, -5, "t", true},
        {"7 days: 6 ago", true, metaJson(daysAgo(6), "t"), 0, 7, "t", false},
        {"7 days: 8 ago", true, metaJson(daysAgo(8), "t"), 0, 7, "t", true},
        {"huge interval", true, metaJson(daysAgo(5000), "t"), 0, INT64_MAX, "t", false},
        {"no updated_at: old file", true, metaJson(std::nullopt, "t"), 31, 30, "t", true},
        {"no updated_at: new file", true, metaJson(std::nullopt, "t"), 1, 30, "t", false},
        {"no meta file: old file", true, std::nullopt, 31, 30, "", true},
        {"no meta file: new file", true, std::nullopt, 1, 30, "", false},
        {"no meta file, a template", true, std::nullopt, 1, 30, "t", true},
        {"keys in other letter case", true,
         fmt::format("{{\"UPDATED_AT\": \"{}\", \"Template\": \"t\"}}", FormatRFC3339(daysAgo(2))), 40, 30, "t", false},
        {"meta that does not decode", true, "{\"template\": \"t\", \"updated_at\": 5}", 1, 30, "t", true},
    };
    for (const auto& c : cases) {
        TempDir dir;
        if (c.auto_file) {
            writeText(dir.file("geo-auto.csv"), kAuCsv);
            // Set after the write, which stamps the file with the current time, and before
            // LoadExisting() runs.
            fs::last_write_time(dir.file("geo-auto.csv"),
                                fs::file_time_type::clock::now() -
                                    std::chrono::seconds(static_cast<int64_t>(c.mtime_days_ago * 86400)));
        }
        if (c.meta) writeText(dir.file("geo.meta.json"), *c.meta);
        DB db;
        Manager m(db, dir.str());
        m.LoadExisting();
        EXPECT_EQ(m.Due(c.days, c.tmpl), c.want) << c.name;
    }
}

// The age the metrics show: the recorded download, else the loaded file's time.
TEST(DataTime, DownloadTimeOrTheLoadedFilesTime) {
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> files;
        std::optional<double> metaDaysAgo;  // a geo.meta.json with this updated_at
        double mtimeDaysAgo;                // of every file written
        std::optional<double> wantDaysAgo;  // nothing: the zero instant
    };
    // A recorded download describes only the automatic file. With a user's file loaded the record
    // of 3 days is passed over and the file's 10 days count. If nothing could be loaded there is
    // no age at all, even with a record present.
    const Case cases[] = {
        {"download recorded", {{"geo-auto.csv", kAuCsv}}, 3, 10, 3},
        {"no download recorded", {{"geo-auto.csv", kAuCsv}}, std::nullopt, 10, 10},
        {"user file, older download record", {{"mine.csv", kNzCsv}, {"geo-auto.csv", kAuCsv}}, 3, 10, 10},
        {"nothing loaded", {{"geo-auto.csv", "<html></html>\n"}}, 3, 10, std::nullopt},
        {"no file", {}, std::nullopt, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // Taken before the files are written, so the expected ages are measured from slightly
        // different moments; the tolerance below covers this.
        const Instant now = Instant::Now();
        for (const auto& [name, text] : c.files) {
            writeText(dir.file(name), text);
            fs::last_write_time(dir.file(name), fs::file_time_type::clock::now() -
                                                    std::chrono::seconds(static_cast<int64_t>(c.mtimeDaysAgo * 86400)));
        }
        if (c.metaDaysAgo) writeText(dir.file("geo.meta.json"), metaJson(daysAgo(*c.metaDaysAgo), "t"));
        DB db;
        Manager m(db, dir.str());
        m.LoadExisting();
        const Instant got = m.DataTime();
        // The zero instant has no age to compare, so these cases end here.
        if (!c.wantDaysAgo) {
            EXPECT_TRUE(got.IsZero()) << c.name << ": " << FormatRFC3339(got);
            continue;
        }
        // Five seconds allow for the time spent between the clock readings and for the cut to
        // whole seconds.
        EXPECT_NEAR(static_cast<double>(SecondsBetween(got, now)), *c.wantDaysAgo * 86400, 5) << c.name;
    }
}

// The directory is empty, and after LoadExisting() that would make a download due. Until then the
// manager has not settled whether a user's file is present, so it must report neither managed nor
// due.
TEST(Due, NeverBeforeLoadExistingDecides) {
    TempDir dir;
    DB db;
    Manager m(db, dir.str());
    EXPECT_FALSE(m.Managed());
    EXPECT_FALSE(m.Due(30, "t"));
}

TEST(MetaJson, DecodesLikeTheOtherRecords) {
    // Keys match in any letter case, so "URL" and "url" fill the same field and the one that comes
    // later stays. A null leaves the field empty, and unknown keys are skipped along with their
    // nested values. The time keeps its fraction and its offset instead of being turned into UTC.
    auto m = decodeMeta(
        "{\"URL\": \"u1\", \"url\": \"u2\", \"Source\": \"s\", \"extra\": [1, {\"a\": 2}], \"template\": null,"
        " \"updated_at\": \"2025-03-02T10:00:00.5+01:00\"}");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->URL, "u2");  // the later key wins
    EXPECT_EQ(m->Source, "s");
    EXPECT_EQ(m->Template, "");
    EXPECT_EQ(FormatRFC3339(m->UpdatedAt), "2025-03-02T10:00:00.5+01:00");

    // A value of the wrong type or an unreadable time fails the whole record, as do an empty text,
    // an array at the top and a missing closing brace.
    for (std::string bad : {"", "[1]", "{\"url\": 5}", "{\"updated_at\": \"yesterday\"}", "{\"url\": \"x\""}) {
        EXPECT_FALSE(decodeMeta(bad)) << bad;
    }
}

TEST(MetaJson, EncodesInOrderWithIndentAndNoFinalBreak) {
    Meta m{*ParseRFC3339("2025-03-02T10:00:00+01:00"), "https://h/a<b>&.csv", "https://h/{YYYY}", "geo-auto.csv"};
    EXPECT_EQ(encodeMeta(m),
              "{\n"
              "  \"updated_at\": \"2025-03-02T10:00:00+01:00\",\n"
              "  \"url\": \"https://h/a\\u003cb\\u003e\\u0026.csv\",\n"
              "  \"template\": \"https://h/{YYYY}\",\n"
              "  \"source\": \"geo-auto.csv\"\n"
              "}");
    EXPECT_EQ(decodeMeta(encodeMeta(m)), m);
}

// A server that answers by the first part of the path, and a manager with low caps.
class Update : public ::testing::Test {
protected:
    // The error messages expected below contain these limits as 65536 and 262144 bytes, so the
    // numbers must be changed together.
    static constexpr size_t kMaxBody = 64 << 10;
    static constexpr size_t kMaxInflated = 256 << 10;

    // The handler uses the mutex, the lists and the counters of this object. server_ is declared
    // after them, so it is built once they exist and is destroyed before they are. The manager
    // comes last and is the first to go.
    Update()
        : server_([this](const httplib::Request& req, httplib::Response& res) { serve(req, res); }),
          manager(db, dir.str(), DownloadLimits{10'000, kMaxBody, kMaxInflated}) {}

    void serve(const httplib::Request& req, httplib::Response& res) {
        {
            // Requests arrive on the server's threads while the test reads the lists. The lock
            // covers only the recording, so it is not held during the slow answers and cannot
            // itself keep two requests from overlapping.
            std::lock_guard lock(mu_);
            paths.push_back(req.path);
            agents.push_back(req.get_header_value("User-Agent"));
        }
        const std::string& p = req.path;
        // Searching backwards from position 0 can match only at the start, so a prefix further
        // along the path does not count.
        auto starts = [&](std::string_view prefix) { return p.rfind(prefix, 0) == 0; };
        const std::string octet = "application/octet-stream";
        if (starts("/plain/")) return res.set_content(kAuCsv, "text/csv");
        if (starts("/gz/")) return res.set_content(geotest::gzipMember(kNzCsv), octet);
        if (starts("/two/")) return res.set_content(geotest::gzipMember(kAuCsv) + geotest::gzipMember(kCnCsv), octet);
        if (starts("/redirect/")) return res.set_redirect("/plain/x.csv");
        if (starts("/prev/")) {
            // Refuses the address of the current month and serves any other. The test's template
            // must therefore write year and month as {YYYY}-{MM}, or the text would not be found.
            if (p.find(current_month) != std::string::npos) {
                res.status = 404;
                return;
            }
            return res.set_content(kNzCsv, "text/csv");
        }
        if (starts("/html/")) {
            return res.set_content("<!DOCTYPE html>\n<html><body><h1>Welcome</h1><p>a, b, c</p></body></html>\n",
                                   "text/html");
        }
        // One byte over the limit, the smallest body that has to be refused.
        if (starts("/big/")) return res.set_content(std::string(kMaxBody + 1, 'x'), octet);
        if (starts("/big-chunked/")) {
            // A chunked body announces no length, so the client can notice the limit only while
            // reading.
            return res.set_chunked_content_provider(octet, [](size_t offset, httplib::DataSink& sink) {
                // The check is strictly greater, so at offset 131072 one more piece goes out and
                // the body ends at 135168 bytes, still far over the limit.
                if (offset > 2 * kMaxBody) {
                    sink.done();
                    return true;
                }
                std::string piece(4096, '1');
                return sink.write(piece.data(), piece.size());
            });
        }
        // Four MiB of one repeated character compress to well under the body limit, so the
        // download passes and only the limit on the decompressed size can stop it.
        if (starts("/bomb/")) return res.set_content(geotest::gzipMember(std::string(4 << 20, ','), 9), octet);
        if (starts("/broken-gz/")) {
            std::string gz = geotest::gzipMember(std::string(kAuCsv) + kNzCsv);
            // Removes six of the eight trailer bytes. The rows themselves are complete, but the
            // member is not.
            return res.set_content(gz.substr(0, gz.size() - 6), octet);
        }
        if (starts("/trickle/")) {
            // About ten seconds of body, a byte at a time, unless the client goes away.
            return res.set_chunked_content_provider("text/csv", [](size_t offset, httplib::DataSink& sink) {
                // 500 bytes with 20 ms before each make the ten seconds.
                if (offset >= 500) {
                    sink.done();
                    return true;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return sink.write("1", 1);
            });
        }
        if (starts("/slow/")) {
            int now = ++in_flight;
            int seen = max_in_flight.load();
            // Raises the maximum without a lock. If another thread changed it first, the exchange
            // fails and reloads seen, and the loop tries again only while now is still larger.
            // With now = 2 and seen = 1 it stores 2; with seen already 2 it stops.
            while (now > seen && !max_in_flight.compare_exchange_weak(seen, now)) {
            }
            // Keeps the request open long enough for a second update to be counted alongside it,
            // if updates were allowed to overlap.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            --in_flight;
            return res.set_content(kAuCsv, "text/csv");
        }
        // Every other path, such as /missing/, ends here.
        res.status = 404;
    }

    std::string url(std::string_view path) { return server_.url(path); }
    // The candidate addresses as the manager forms them now.
    std::vector<std::string> candidates(std::string_view tmpl) { return candidateURLs(tmpl, Instant::Now().Civil()); }

    void SetUp() override {
        CivilTime now = Instant::Now().Civil();
        // Uses the same clock and calendar call as candidates(), so both agree on the current
        // month. It is set before the test body sends any request, because the handler reads it
        // without the lock.
        current_month = fmt::format("{:04}-{:02}", now.year, now.month);
    }

    TempDir dir;
    DB db;
    std::mutex mu_;
    std::vector<std::string> paths, agents;
    std::atomic<int> in_flight{0}, max_in_flight{0};
    std::string current_month;

private:
    testing::TestServer server_;

protected:
    Manager manager;
};

TEST_F(Update, StoresTheBodyDecompressedAndLoadsIt) {
    struct Case {
        std::string path;
        std::string stored;
        Location at_1_0_0_1;
    };
    // What is stored is the decompressed text, so later starts read geo-auto.csv as plain CSV. Two
    // members become one file with the rows of both. The manager is reused, so each case also
    // replaces the file and the record of the one before.
    const Case cases[] = {
        {"/plain/{YYYY}-{MM}.csv", kAuCsv, kAu},
        {"/gz/{YYYY}-{MM}.csv", kNzCsv, kNz},
        {"/two/{YYYY}-{MM}.csv.gz", std::string(kAuCsv) + kCnCsv, kAu},
        {"/redirect/{MM}", kAuCsv, kAu},
    };
    for (const auto& c : cases) {
        const std::string tmpl = url(c.path);
        const Instant before = Instant::Now();
        auto st = manager.UpdateNow(Context{}, tmpl);
        ASSERT_TRUE(st) << c.path << ": " << st.error().message();
        EXPECT_EQ(readText(dir.file("geo-auto.csv")), c.stored) << c.path;
        // The temporary file must not remain beside the finished one.
        EXPECT_FALSE(fs::exists(dir.file("geo-auto.csv.tmp")));
        EXPECT_EQ(db.Source(), "geo-auto.csv");
        EXPECT_EQ(db.Lookup("1.0.0.1"), c.at_1_0_0_1) << c.path;
        if (c.path.rfind("/two/", 0) == 0) {
            EXPECT_EQ(db.Lookup("1.0.1.1").Country, "CN");
        }
        EXPECT_TRUE(manager.Managed());
        Meta meta = manager.MetaInfo();
        // For the redirect this is still the address that was asked for, not the one that finally
        // answered.
        EXPECT_EQ(meta.URL, candidates(tmpl)[0]);
        EXPECT_EQ(meta.Template, tmpl);
        EXPECT_EQ(meta.Source, "geo-auto.csv");
        EXPECT_GE(meta.UpdatedAt, before);
        // The time is recorded with the local offset, not converted to UTC.
        EXPECT_EQ(meta.UpdatedAt.OffsetSeconds(), Instant::Now().OffsetSeconds());
        EXPECT_FALSE(manager.Due(30, tmpl));
    }
    // The last record survives a restart.
    DB db2;
    // A new manager and an empty database share only the directory with the first pair, so
    // whatever matches came from the files.
    Manager again(db2, dir.str());
    again.LoadExisting();
    EXPECT_EQ(again.MetaInfo(), manager.MetaInfo());
    EXPECT_EQ(db2.Source(), "geo-auto.csv");
    // The server is still running, so even reading the lists needs its lock.
    std::lock_guard lock(mu_);
    for (const auto& a : agents) EXPECT_EQ(a, "Sonarik/1.0 geo-updater");
}

TEST_F(Update, MetaFileHasItsExactForm) {
    ASSERT_TRUE(manager.UpdateNow(Context{}, url("/plain/{YYYY}.csv")));
    const std::string text = readText(dir.file("geo.meta.json"));
    // The pattern fixes key order, two-space indent and the absence of a final line break, but
    // allows any time with Z or an offset. regex_match has to cover the whole text, so extra bytes
    // at either end fail.
    const std::regex form(
        "\\{\n  \"updated_at\": \"[0-9T:.+-]+(Z|[+-][0-9]{2}:[0-9]{2})\",\n  \"url\": \"[^\"]+\",\n"
        "  \"template\": \"[^\"]+\",\n  \"source\": \"geo-auto.csv\"\n\\}");
    EXPECT_TRUE(std::regex_match(text, form)) << text;
    // The file on disk and the record in memory must be the same, including the fraction of the
    // time.
    EXPECT_EQ(text, encodeMeta(manager.MetaInfo()));
}

TEST_F(Update, TriesThePreviousMonthWhenThisOneFails) {
    const std::string tmpl = url("/prev/dbip-{YYYY}-{MM}.csv");
    ASSERT_TRUE(manager.UpdateNow(Context{}, tmpl));
    const auto want = candidates(tmpl);
    // Stops the test before want[1] is read if there is only one address.
    ASSERT_EQ(want.size(), 2u);
    // The record names the address that delivered the file, here that of the previous month.
    EXPECT_EQ(manager.MetaInfo().URL, want[1]);
    EXPECT_EQ(db.Lookup("1.0.0.1"), kNz);
    std::lock_guard lock(mu_);
    // Exactly two requests, the current month first. The sizes are asserted because the next lines
    // index both lists.
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(url(paths[0]), want[0]);
    EXPECT_EQ(url(paths[1]), want[1]);
}

TEST_F(Update, FailureChangesNothing) {
    const std::string good = url("/plain/{YYYY}-{MM}.csv");
    // Puts a known file, table and record in place; each failing case is compared with them.
    ASSERT_TRUE(manager.UpdateNow(Context{}, good));
    const Meta meta = manager.MetaInfo();
    const std::string meta_text = readText(dir.file("geo.meta.json"));

    struct Case {
        std::string tmpl;
        std::string want;  // the error's beginning
    };
    const std::string missing = url("/missing/{YYYY}-{MM}.csv");
    // When both months fail, the message names the last address tried, hence index 1. Errors of
    // transfer, size and gzip carry the address, while the HTML page arrives intact and fails only
    // as CSV, so its message begins differently. The body limit holds with and without an
    // announced length. An unsupported scheme fails with the same GET prefix as a refused
    // connection.
    const Case cases[] = {
        {missing, fmt::format("GET {}: HTTP 404", candidates(missing)[1])},
        {url("/missing/fixed.csv"), fmt::format("GET {}: HTTP 404", url("/missing/fixed.csv"))},
        {url("/html/{YYYY}"), "downloaded but failed to parse: no usable IPv4 rows parsed (unsupported CSV layout?)"},
        {url("/big/x"), fmt::format("GET {}: body larger than 65536 bytes", url("/big/x"))},
        {url("/big-chunked/x"), fmt::format("GET {}: body larger than 65536 bytes", url("/big-chunked/x"))},
        {url("/bomb/x"), fmt::format("GET {}: gzip: decompressed data larger than 262144 bytes", url("/bomb/x"))},
        {url("/broken-gz/x"), fmt::format("GET {}: gzip: ", url("/broken-gz/x"))},
        {"http://127.0.0.1:1/{YYYY}.csv", "GET http://127.0.0.1:1/"},
        {"file:///etc/passwd", "GET file:///etc/passwd: "},
    };
    for (const auto& c : cases) {
        auto st = manager.UpdateNow(Context{}, c.tmpl);
        ASSERT_FALSE(st) << c.tmpl;
        EXPECT_EQ(st.error().message().substr(0, c.want.size()), c.want) << st.error().message();
        EXPECT_EQ(readText(dir.file("geo-auto.csv")), kAuCsv) << c.tmpl;
        EXPECT_FALSE(fs::exists(dir.file("geo-auto.csv.tmp"))) << c.tmpl;
        EXPECT_EQ(readText(dir.file("geo.meta.json")), meta_text) << c.tmpl;
        EXPECT_EQ(manager.MetaInfo(), meta) << c.tmpl;
        EXPECT_EQ(db.Lookup("1.0.0.1"), kAu) << c.tmpl;
        EXPECT_EQ(db.Source(), "geo-auto.csv");
        // The page can tell why: the failure is kept until a download succeeds.
        auto failure = manager.LastFailure();
        // Checked with ASSERT because the next line dereferences the value.
        ASSERT_TRUE(failure) << c.tmpl;
        EXPECT_EQ(failure->Reason, st.error().message());
        EXPECT_FALSE(failure->At.IsZero());
    }
    // The parse failure keeps the load's error inspectable.
    auto st = manager.UpdateNow(Context{}, url("/html/x"));
    ASSERT_FALSE(st);
    // The outer message adds text in front, so the load's own error has to be reached through
    // wrapped(). The null check guards the dereference on the next line.
    ASSERT_NE(st.error().wrapped(), nullptr);
    EXPECT_EQ(st.error().wrapped()->message(), "no usable IPv4 rows parsed (unsupported CSV layout?)");
    // This call repeats the template that worked at the start, so nothing but its success can have
    // cleared the failure.
    ASSERT_TRUE(manager.UpdateNow(Context{}, good));
    EXPECT_FALSE(manager.LastFailure()) << "a success clears the failure";
    // Only the two candidates were asked for the template with placeholders.
    std::lock_guard lock(mu_);
    // Two requests come from the template with year and month, and one from the fixed address,
    // which has no previous month to try.
    EXPECT_EQ(std::count_if(paths.begin(), paths.end(), [](auto& p) { return p.rfind("/missing/", 0) == 0; }), 3);
}

TEST_F(Update, StopDuringTheDownloadEndsItAndChangesNothing) {
    ASSERT_TRUE(manager.UpdateNow(Context{}, url("/plain/x.csv")));
    const Meta meta = manager.MetaInfo();
    const std::string meta_text = readText(dir.file("geo.meta.json"));

    std::stop_source stop;
    // The stop comes after 300 ms, while the body is still trickling in. stopper is declared after
    // stop, so its destructor joins the thread before the stop source it refers to is gone.
    std::jthread stopper([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    // The token is all that can end this call early; the second member is left without a value.
    auto st = manager.UpdateNow(Context{stop.get_token(), std::nullopt}, url("/trickle/{YYYY}-{MM}.csv"));
    const auto took = std::chrono::steady_clock::now() - start;

    ASSERT_FALSE(st);
    EXPECT_NE(st.error().message().find("request cancelled"), std::string::npos) << st.error().message();
    // Loose: the server would go on for about ten seconds per candidate.
    EXPECT_LT(took, std::chrono::seconds(5));
    // The bytes received before the stop must not reach the stored file, and the table and the
    // record stay those of the first update.
    EXPECT_EQ(readText(dir.file("geo-auto.csv")), kAuCsv);
    EXPECT_FALSE(fs::exists(dir.file("geo-auto.csv.tmp")));
    EXPECT_EQ(readText(dir.file("geo.meta.json")), meta_text);
    EXPECT_EQ(manager.MetaInfo(), meta);
    EXPECT_EQ(db.Lookup("1.0.0.1"), kAu);
    // The previous month's address is not asked for after the stop.
    std::lock_guard lock(mu_);
    // With one request per candidate, a count of 1 means that the loop over the months ended with
    // the stop.
    EXPECT_EQ(std::count_if(paths.begin(), paths.end(), [](auto& p) { return p.rfind("/trickle/", 0) == 0; }), 1);
}

TEST_F(Update, TwoUpdatesAtOnceRunOneAfterTheOther) {
    const std::string tmpl = url("/slow/{YYYY}.csv");
    // Each thread writes only its own result, and both are read after the joins, so they need no
    // lock.
    Status a, b;
    std::thread t1([&] { a = manager.UpdateNow(Context{}, tmpl); });
    std::thread t2([&] { b = manager.UpdateNow(Context{}, tmpl); });
    t1.join();
    t2.join();
    EXPECT_TRUE(a);
    EXPECT_TRUE(b);
    // Each answer takes 300 ms, so two updates running side by side would very likely be seen as
    // 2.
    EXPECT_EQ(max_in_flight.load(), 1);
    EXPECT_EQ(readText(dir.file("geo-auto.csv")), kAuCsv);
    EXPECT_FALSE(fs::exists(dir.file("geo-auto.csv.tmp")));
}

TEST_F(Update, SwitchesAwayFromTheUserCsvUntilTheNextStart) {
    // Has to exist before LoadExisting(), which is where the manager decides between the user's
    // file and the automatic one.
    writeText(dir.file("mine.csv"), kNzCsv);
    manager.LoadExisting();
    ASSERT_FALSE(manager.Managed());
    ASSERT_TRUE(manager.UpdateNow(Context{}, url("/plain/{YYYY}.csv")));
    // A successful explicit update makes the manager managed and loads its own file, although
    // mine.csv is still there.
    EXPECT_TRUE(manager.Managed());
    EXPECT_EQ(db.Source(), "geo-auto.csv");
    EXPECT_EQ(db.Lookup("1.0.0.1"), kAu);
    // The switch lasts only for this manager: the user's file stays on disk unchanged, so the next
    // start finds it and prefers it again.
    EXPECT_EQ(readText(dir.file("mine.csv")), kNzCsv);

    DB db2;
    Manager next_start(db2, dir.str());
    next_start.LoadExisting();
    EXPECT_FALSE(next_start.Managed());
    EXPECT_EQ(db2.Source(), "mine.csv");
}

}  // namespace
}  // namespace sonarik::geo
