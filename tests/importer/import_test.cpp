// Whole imports of old installations written by libsqlite3: every record that
// reaches the day files, compared line by line with what the old rows mean.
#include <filesystem>
#include <random>

#include <gtest/gtest.h>

#include "model/json.h"
#include "old_installation.h"
#include "support/temp_dir.h"

namespace sonarik::importer {
namespace {

using namespace sonarik::importer::testing;
using sonarik::testing::TempDir;
namespace fs = std::filesystem;

// The importer gets this clock too, so the upper end of the window stays at 2024-06-02T12:00:00Z
// whenever the test runs.
constexpr int64_t kNow = 1717243200;             // 2024-06-01T12:00:00Z, the pinned clock
constexpr int64_t kWindowStart = 946684800;      // 2000-01-01T00:00:00Z
constexpr int64_t kWindowEnd = kNow + 86400;     // included
constexpr int64_t kNewYear2021 = 1609459200;     // 2021-01-01T00:00:00Z

Instant pinnedNow() { return Instant::FromUnix(kNow); }

// Gives the date part of a day file's name, in UTC: 1609459200 becomes "2021-01-01".
std::string utcDate(int64_t sec) { return DateText(Instant::FromUnix(sec).Civil()); }

// What the test wrote into one file's lookup tables.
struct Lookup {
    // Keys are the rowids that session rows refer to. An entry left out here means the importer is
    // expected to find nothing under that id.
    std::map<int64_t, std::string> ips, agents;
    std::map<int64_t, std::pair<std::string, std::string>> countries;  // name, code
};

// An unknown id and an entry with empty text give the same result, as they do in an imported
// session.
std::string find(const std::map<int64_t, std::string>& m, int64_t k) {
    auto it = m.find(k);
    return it == m.end() ? "" : it->second;
}

// The day files an import should leave, built in the order the rows are read.
class Expected {
public:
    explicit Expected(std::string streamID) : stream_(std::move(streamID)) {}

    // A session row with plain numbers in its columns.
    void Session(const Lookup& lk, const std::string& table, int64_t ip, int64_t listener, int64_t start,
                 int64_t end, int64_t agent, int64_t country) {
        // Only the start decides, with both ends of the window included. A session row outside it
        // is counted as skipped and uses up no session number.
        if (start < kWindowStart || start > kWindowEnd) {
            ++skipped;
            return;
        }
        sonarik::Session s;
        // Numbers run on across tables and files, so calls must follow the order in which the
        // importer reads the rows. One call out of place would shift the ID of each later session.
        s.ID = "imp-" + std::to_string(++sessions);
        s.StreamID = stream_;
        s.Key = "import|" + table + "|" + std::to_string(listener);
        s.IP = find(lk.ips, ip);
        s.Agent = find(lk.agents, agent);
        // Without a matching country both the name and the code stay blank; the session is still
        // kept.
        if (auto it = lk.countries.find(country); it != lk.countries.end()) {
            s.CountryName = it->second.first;
            s.Country = it->second.second;
        }
        // An end before the start is raised to the start: start 1000 and end 940 give a last
        // moment of 1000 and a duration of 0.
        const int64_t last = std::max(start, end);
        s.Start = Instant::FromUnix(start);
        s.LastSeen = s.End = Instant::FromUnix(last);
        s.DurationSec = last - start;
        // The day file is chosen by the end of the session, so one that runs past midnight is
        // filed under the later day.
        files["sessions/" + utcDate(last) + ".ndjson"].push_back(ToJSONLine(s));
    }
    void Sample(int64_t listeners, int64_t t) {
        // Unlike a session, a sample outside the window leaves no trace in the skipped count.
        if (t < kWindowStart || t > kWindowEnd) return;
        ++samples;
        files["samples/" + utcDate(t) + ".ndjson"].push_back(
            ToJSONLine(sonarik::Sample{stream_, Instant::FromUnix(t), true, listeners}));
    }
    // A line given literally; @S stands for the stream's ID.
    void SessionLine(const std::string& file, std::string line) { literal(file, std::move(line), sessions); }
    // Shares the sample counter with Sample, so literal and built lines add up to one expected
    // total.
    void SampleLine(const std::string& file, std::string line) { literal(file, std::move(line), samples); }
    // For session rows whose rejection is stated by hand; it must not be called for short rows or
    // dropped samples, which the import doesn't count.
    void SkippedRow() { ++skipped; }
    int64_t NextSessionNumber() const { return sessions + 1; }

    DayFiles files;
    int64_t sessions = 0, samples = 0, skipped = 0;

private:
    // Advancing the shared counter keeps literal lines and built ones in one numbering: after the
    // eleven literal sessions of the first table, the next row kept by Session becomes imp-12. The
    // literal's own ID is not checked here, so it must already carry the right number.
    void literal(const std::string& file, std::string line, int64_t& counter) {
        for (auto at = line.find("@S"); at != std::string::npos; at = line.find("@S")) line.replace(at, 2, stream_);
        files[file].push_back(std::move(line));
        ++counter;
    }
    std::string stream_;
};

// These three fix the storage type of a cell. I(5) and T("5") are different cells, and several
// rows below depend on that difference.
Value I(int64_t v) { return Value(v); }
Value F(double v) { return Value(v); }
Value T(std::string v) { return Value(std::move(v)); }
// As the first cell of a row it leaves the choice of the id to SQLite, which fills in the next one
// for an INTEGER PRIMARY KEY column.
const Value Null{};

// Tables that look like history but are not, each with a row that would import.
void addDecoys(OldDB& db) {
    // Near misses of a session table's name: no number at the end, a letter in front, a letter
    // behind the number, a blank behind it. Their rows lie inside the window, so a table taken by
    // mistake would add sessions and shift the numbering.
    for (const char* name : {"radio1_listeners_", "xradio1_listeners_1", "radio1_listeners_1a", "radio1_listeners_1 "}) {
        db.CreateSessionsTable(name);
        db.Insert(name, {Null, I(5), I(1), I(kNewYear2021), I(kNewYear2021 + 60), I(3), I(9)});
    }
    // The same for peak tables: no station number, and two kinds of suffix.
    for (const char* name : {"radio_peaks", "radio1_peaks_old", "radio1_peaks.bak"}) {
        db.CreatePeaksTable(name);
        db.Insert(name, {Null, I(1), I(kNewYear2021)});
    }
    // The name fits, but a view holds no rows of its own. If it were followed, the samples of
    // radio1_peaks would be imported twice.
    db.Exec("CREATE VIEW radio9_peaks AS SELECT id, listeners, time FROM radio1_peaks");
    // This name fits as well, but SQLite keeps a table without rowids in an index-style tree and
    // not in an ordinary table tree. The third cell of its row is a time inside the window, so
    // reading it would show up as an extra sample.
    db.Exec("CREATE TABLE radio8_peaks(time INTEGER PRIMARY KEY, listeners INTEGER, at INTEGER) WITHOUT ROWID");
    db.Exec("INSERT INTO radio8_peaks VALUES(1, 2, 1609459200)");
    db.Exec("CREATE TABLE settings(key TEXT, value TEXT)");
    db.Exec("INSERT INTO settings VALUES('version', '2.1')");
}

// The first file: edge rows with literal expectations, plenty of ordinary rows,
// rows too short, texts and floats in number columns, unknown lookups.
void writeFirstFile(const fs::path& path, Expected& ex, std::mt19937_64& rng) {
    OldDB db(path);
    Lookup lk;
    // One transaction spans the whole file, which spares SQLite a commit for each of the thousands
    // of inserts.
    db.Begin();
    db.Exec("CREATE TABLE ipmapping(id INTEGER PRIMARY KEY AUTOINCREMENT, ip TEXT UNIQUE)");
    db.Exec("CREATE TABLE useragents(id INTEGER PRIMARY KEY AUTOINCREMENT, agent TEXT)");
    for (int64_t i = 1; i <= 300; ++i) {
        // The column is UNIQUE, so the addresses must differ: the second and third numbers
        // together encode i. For i = 201 the result is 10.1.1.5.
        std::string ip = i == 5 ? "203.0.113.7" : fmt::format("10.{}.{}.{}", i / 200, i % 200, i % 7);
        if (i == 6) {
            ip = "192.0.2.66";  // stored as a blob, read as text
            // SQLite's TEXT affinity doesn't convert blobs, so the cell really is stored as one.
            db.Insert("ipmapping", {I(i), Value(sqlite::Blob(ip.begin(), ip.end()))});
        } else {
            db.Insert("ipmapping", {I(i), T(ip)});
        }
        lk.ips[i] = ip;
    }
    for (int64_t i = 1; i <= 40; ++i) {
        std::string agent = i == 3 ? "VLC/3.0" : i == 4 ? "Winamp <3 & \"friends\"" : fmt::format("Player/{}.{}", i, i % 3);
        if (i == 11) {
            db.Insert("useragents", {I(i), Null});  // present, but empty
            lk.agents[i] = "";
            continue;
        }
        db.Insert("useragents", {I(i), T(agent)});
        lk.agents[i] = agent;
    }
    // Row 10 was written before the code column existed: too short, not a country.
    db.Exec("CREATE TABLE countries(id INTEGER PRIMARY KEY, name TEXT)");
    // Has to be inserted before the ALTER below. SQLite doesn't rewrite existing rows when a
    // column is added, so this record keeps two cells on disk.
    db.Insert("countries", {I(10), T("Atlantis")});
    db.Exec("ALTER TABLE countries ADD COLUMN iso TEXT");
    for (int64_t i = 1; i <= 20; ++i) {
        // Row 10 is already in the table and stays out of lk.countries, so sessions that point to
        // it are expected without a country.
        if (i == 10) continue;
        std::string name = i == 9 ? "Germany" : fmt::format("Country {}", i);
        // Apart from Germany the codes are made up from the index: i = 1 gives "CB" and i = 20
        // gives "CU".
        std::string iso = i == 9 ? "DE" : fmt::format("C{}", static_cast<char>('A' + i));
        db.Insert("countries", {I(i), T(name), T(iso)});
        lk.countries[i] = {name, iso};
    }

    // Created before radio1_listeners_1 but read after it: tables go in name order.
    db.CreateSessionsTable("radio1_listeners_2");
    db.CreateSessionsTable("radio1_listeners_1");
    const std::string t1 = "radio1_listeners_1";
    // Cells go in the order id, ip, listener, start, end, agent, country. Each insert is followed
    // at once by its expected outcome, which keeps the numbering in step with the reading order.
    auto row = [&](std::vector<Value> v) { db.Insert(t1, v); };
    row({Null, I(5), I(17), I(kNewYear2021), I(kNewYear2021 + 3600), I(3), I(9)});
    ex.SessionLine("sessions/2021-01-01.ndjson",
                   R"({"id":"imp-1","stream_id":"@S","key":"import|radio1_listeners_1|17","ip":"203.0.113.7",)"
                   R"("agent":"VLC/3.0","country":"DE","country_name":"Germany","region":"","city":"",)"
                   R"("start":"2021-01-01T00:00:00Z","last_seen":"2021-01-01T01:00:00Z",)"
                   R"("end":"2021-01-01T01:00:00Z","duration_sec":3600})");
    // The end before the start: ends when it started.
    row({Null, I(5), I(18), I(kNewYear2021 + 10800), I(kNewYear2021), I(3), I(9)});
    ex.SessionLine("sessions/2021-01-01.ndjson",
                   R"({"id":"imp-2","stream_id":"@S","key":"import|radio1_listeners_1|18","ip":"203.0.113.7",)"
                   R"("agent":"VLC/3.0","country":"DE","country_name":"Germany","region":"","city":"",)"
                   R"("start":"2021-01-01T03:00:00Z","last_seen":"2021-01-01T03:00:00Z",)"
                   R"("end":"2021-01-01T03:00:00Z","duration_sec":0})");
    // The end lies inside the window but can't save the row, because the start is one second too
    // early.
    row({Null, I(5), I(19), I(kWindowStart - 1), I(kWindowStart + 60), I(3), I(9)});  // 1999-12-31 23:59:59
    ex.SkippedRow();
    row({Null, I(5), I(20), I(kWindowStart), I(kWindowStart + 60), I(3), I(9)});
    ex.SessionLine("sessions/2000-01-01.ndjson",
                   R"({"id":"imp-3","stream_id":"@S","key":"import|radio1_listeners_1|20","ip":"203.0.113.7",)"
                   R"("agent":"VLC/3.0","country":"DE","country_name":"Germany","region":"","city":"",)"
                   R"("start":"2000-01-01T00:00:00Z","last_seen":"2000-01-01T00:01:00Z",)"
                   R"("end":"2000-01-01T00:01:00Z","duration_sec":60})");
    row({Null, I(5), I(21), I(kNow + 25 * 3600), I(kNow + 25 * 3600 + 60), I(3), I(9)});  // 25 hours ahead
    ex.SkippedRow();
    // The mirror case: the start is the last second allowed, and the end 30 seconds past the
    // window does no harm.
    row({Null, I(5), I(22), I(kWindowEnd), I(kWindowEnd + 30), I(3), I(9)});  // exactly 24 hours ahead
    ex.SessionLine("sessions/2024-06-02.ndjson",
                   R"({"id":"imp-4","stream_id":"@S","key":"import|radio1_listeners_1|22","ip":"203.0.113.7",)"
                   R"("agent":"VLC/3.0","country":"DE","country_name":"Germany","region":"","city":"",)"
                   R"("start":"2024-06-02T12:00:00Z","last_seen":"2024-06-02T12:00:30Z",)"
                   R"("end":"2024-06-02T12:00:30Z","duration_sec":30})");
    // Zero seconds is 1970, well before the window, so the unreadable start makes the row a
    // skipped one.
    row({Null, I(5), I(23), T("2021-01-01 00:00:00"), I(kNewYear2021 + 3600), I(3), I(9)});  // a text start is 0
    ex.SkippedRow();
    // Ids that match nothing leave blanks and don't cost the session.
    row({Null, I(9999), I(24), I(kNewYear2021), I(kNewYear2021 + 300), I(9999), I(9999)});  // unknown everywhere
    ex.SessionLine("sessions/2021-01-01.ndjson",
                   R"({"id":"imp-5","stream_id":"@S","key":"import|radio1_listeners_1|24","ip":"","agent":"",)"
                   R"("country":"","country_name":"","region":"","city":"","start":"2021-01-01T00:00:00Z",)"
                   R"("last_seen":"2021-01-01T00:05:00Z","end":"2021-01-01T00:05:00Z","duration_sec":300})");
    // Both times are cut to whole seconds before they are subtracted: 200.9 and 260.5 at the end
    // of the number become 200 and 260, a duration of 60. Subtracting first would give 59.6 and so
    // 59.
    row({Null, I(5), I(25), F(kNewYear2021 + 0.9), F(kNewYear2021 + 60.5), I(3), I(9)});  // floats truncate
    ex.SessionLine("sessions/2021-01-01.ndjson",
                   R"({"id":"imp-6","stream_id":"@S","key":"import|radio1_listeners_1|25","ip":"203.0.113.7",)"
                   R"("agent":"VLC/3.0","country":"DE","country_name":"Germany","region":"","city":"",)"
                   R"("start":"2021-01-01T00:00:00Z","last_seen":"2021-01-01T00:01:00Z",)"
                   R"("end":"2021-01-01T00:01:00Z","duration_sec":60})");
    // Agent 4 brings the characters that need escaping, and country 10 is the row with too few
    // cells.
    row({Null, I(6), I(26), I(kNewYear2021), I(kNewYear2021 + 120), I(4), I(10)});  // blob IP, short country row
    ex.SessionLine("sessions/2021-01-01.ndjson",
                   R"({"id":"imp-7","stream_id":"@S","key":"import|radio1_listeners_1|26","ip":"192.0.2.66",)"
                   R"("agent":"Winamp \u003c3 \u0026 \"friends\"","country":"","country_name":"","region":"",)"
                   R"("city":"","start":"2021-01-01T00:00:00Z","last_seen":"2021-01-01T00:02:00Z",)"
                   R"("end":"2021-01-01T00:02:00Z","duration_sec":120})");
    // Agent 11 exists with a null text, so the agent is blank here although its id is known.
    row({Null, I(5), T("n/a"), I(kNewYear2021), I(kNewYear2021 + 180), I(11), I(9)});  // text listener number: 0
    ex.SessionLine("sessions/2021-01-01.ndjson",
                   R"({"id":"imp-8","stream_id":"@S","key":"import|radio1_listeners_1|0","ip":"203.0.113.7",)"
                   R"("agent":"","country":"DE","country_name":"Germany","region":"","city":"",)"
                   R"("start":"2021-01-01T00:00:00Z","last_seen":"2021-01-01T00:03:00Z",)"
                   R"("end":"2021-01-01T00:03:00Z","duration_sec":180})");
    // The fraction is dropped, not rounded: 42.7 ends up as 42 in the key.
    row({Null, I(5), F(42.7), I(kNewYear2021), I(kNewYear2021 + 240), I(3), I(9)});
    ex.SessionLine("sessions/2021-01-01.ndjson",
                   R"({"id":"imp-9","stream_id":"@S","key":"import|radio1_listeners_1|42","ip":"203.0.113.7",)"
                   R"("agent":"VLC/3.0","country":"DE","country_name":"Germany","region":"","city":"",)"
                   R"("start":"2021-01-01T00:00:00Z","last_seen":"2021-01-01T00:04:00Z",)"
                   R"("end":"2021-01-01T00:04:00Z","duration_sec":240})");
    row({Null, I(5), I(27), Null, I(kNewYear2021 + 300), I(3), I(9)});  // no start: 0
    ex.SkippedRow();
    // A missing end reads as 0, which lies before the start, so the rule for reversed times
    // applies and the duration is 0.
    row({Null, I(5), I(28), I(kNewYear2021), Null, I(3), I(9)});  // no end: ends when it started
    ex.SessionLine("sessions/2021-01-01.ndjson",
                   R"({"id":"imp-10","stream_id":"@S","key":"import|radio1_listeners_1|28","ip":"203.0.113.7",)"
                   R"("agent":"VLC/3.0","country":"DE","country_name":"Germany","region":"","city":"",)"
                   R"("start":"2021-01-01T00:00:00Z","last_seen":"2021-01-01T00:00:00Z",)"
                   R"("end":"2021-01-01T00:00:00Z","duration_sec":0})");
    // Over midnight: the day file of its end.
    row({Null, I(5), I(29), I(kNewYear2021 + 86399), I(kNewYear2021 + 86400 + 1800), I(3), I(9)});
    ex.SessionLine("sessions/2021-01-02.ndjson",
                   R"({"id":"imp-11","stream_id":"@S","key":"import|radio1_listeners_1|29","ip":"203.0.113.7",)"
                   R"("agent":"VLC/3.0","country":"DE","country_name":"Germany","region":"","city":"",)"
                   R"("start":"2021-01-01T23:59:59Z","last_seen":"2021-01-02T00:30:00Z",)"
                   R"("end":"2021-01-02T00:30:00Z","duration_sec":1801})");

    // Ordinary traffic, including rows outside the window and unknown rowids.
    std::uniform_int_distribution<int64_t> when(kWindowStart - 5 * 86400, kWindowEnd + 5 * 86400);
    std::uniform_int_distribution<int64_t> recent(kNow - 20 * 86400, kNow);
    for (int i = 0; i < 2000; ++i) {
        // One row in ten comes from the wide range of more than 24 years, whose margins of five
        // days on either side can produce skipped rows. The others fall within the last 20 days,
        // so their day files collect many lines and test the order within a file.
        const int64_t start = i % 10 == 0 ? when(rng) : recent(rng);
        // The length runs from -100 to 7199 seconds, so a few rows end before they start.
        const int64_t end = start + static_cast<int64_t>(rng() % 7300) - 100;
        // The ranges reach past the lookup tables, which end at 300, 40 and 20, so some ids are
        // unknown; country 10 can come up too.
        const int64_t ip = 1 + rng() % 320, agent = 1 + rng() % 45, country = 1 + rng() % 22;
        const int64_t listener = 1000 + i;
        db.Insert("radio1_listeners_2", {Null, I(ip), I(listener), I(start), I(end), I(agent), I(country)});
        ex.Session(lk, "radio1_listeners_2", ip, listener, start, end, agent, country);
    }

    // Columns without a declared type keep what they are given. The first two
    // rows were written before the country column existed: too short, ignored.
    db.Exec("CREATE TABLE radio3_listeners_1(id INTEGER PRIMARY KEY, ip, listener, start, end, agent)");
    db.Insert("radio3_listeners_1", {Null, I(5), I(1), I(kNewYear2021), I(kNewYear2021 + 60), I(3)});
    // The start is outside the window, yet no skipped row is expected: a record that is too short
    // is passed over before its times are judged.
    db.Insert("radio3_listeners_1", {Null, I(5), I(2), I(kWindowStart - 1), I(kNewYear2021 + 60), I(3)});
    db.Exec("ALTER TABLE radio3_listeners_1 ADD COLUMN country");
    // In a column declared INTEGER, SQLite would turn this text into a number on insert. Without a
    // declared type it stays text and reads as 0.
    db.Insert("radio3_listeners_1", {Null, I(5), I(3), T("1609459200"), I(kNewYear2021 + 60), I(3), I(9)});
    ex.SkippedRow();  // a number stored as text is no number
    // Ids stored as text also read as 0. Rowids in the lookup tables start at 1, so ip, agent and
    // country come out blank, while the row itself is kept for its valid times.
    db.Insert("radio3_listeners_1", {Null, T("5"), I(4), I(kNewYear2021), I(kNewYear2021 + 60), T("3"), T("9")});
    ex.Session(lk, "radio3_listeners_1", /*ip*/ 0, 4, kNewYear2021, kNewYear2021 + 60, /*agent*/ 0, /*country*/ 0);
    // Whole numbers stored as floats are accepted like integers; the session lasts 30 seconds.
    db.Insert("radio3_listeners_1", {Null, I(5), I(5), F(1609459200.0), F(1609459230.0), I(3), I(9)});
    ex.Session(lk, "radio3_listeners_1", 5, 5, kNewYear2021, kNewYear2021 + 30, 3, 9);
    db.Insert("radio3_listeners_1", {Null, I(5), I(6), Value(sqlite::Blob{1, 2, 3}), I(kNewYear2021), I(3), I(9)});
    ex.SkippedRow();  // a blob start is 0

    // Peaks: radio2_peaks, created first, is read after radio1_peaks. Its first
    // row predates the time column.
    db.Exec("CREATE TABLE radio2_peaks(id INTEGER PRIMARY KEY, listeners INTEGER)");
    // Stored with two cells, before the ALTER below adds the third, so it has no time and yields
    // no sample.
    db.Insert("radio2_peaks", {Null, I(99)});
    db.Exec("ALTER TABLE radio2_peaks ADD COLUMN time INTEGER");
    db.CreatePeaksTable("radio1_peaks");
    int64_t t = kNow - 86400 - 1800;  // across midnight of 31 May
    for (int i = 0; i < 1500; ++i, t += 30) {
        // The value is drawn once and used for both the insert and the expectation; a second draw
        // would differ and also shift the later random rows.
        const int64_t listeners = static_cast<int64_t>(rng() % 500);
        db.Insert("radio1_peaks", {Null, I(listeners), I(t)});
        ex.Sample(listeners, t);
    }
    db.Insert("radio1_peaks", {Null, I(4), I(kWindowStart - 1)});  // outside: dropped, not counted
    db.Insert("radio1_peaks", {Null, I(4), I(kWindowEnd + 1)});
    // Cells are id, listeners, time. The expectations for these rows follow those of radio1_peaks
    // because that table is read first.
    auto peak = [&](std::vector<Value> v) { db.Insert("radio2_peaks", v); };
    peak({Null, I(12), I(kNewYear2021)});
    ex.SampleLine("samples/2021-01-01.ndjson",
                  R"({"s":"@S","t":"2021-01-01T00:00:00Z","on":true,"l":12,"p":0,"br":0,"song":""})");
    // Truncates to the same second as the sample before it. Both lines are expected, so equal
    // times are not merged.
    peak({Null, I(7), F(kNewYear2021 + 0.75)});
    ex.SampleLine("samples/2021-01-01.ndjson",
                  R"({"s":"@S","t":"2021-01-01T00:00:00Z","on":true,"l":7,"p":0,"br":0,"song":""})");
    peak({Null, I(3), I(kWindowStart - 1)});
    // A listener count that isn't a number becomes 0 and the sample is kept; it is an unusable
    // time that drops one. 100 seconds after midnight is 00:01:40.
    peak({Null, T("n/a"), I(kNewYear2021 + 100)});
    ex.SampleLine("samples/2021-01-01.ndjson",
                  R"({"s":"@S","t":"2021-01-01T00:01:40Z","on":true,"l":0,"p":0,"br":0,"song":""})");
    peak({Null, I(5), I(kWindowEnd + 1)});
    // 4.9 listeners are cut to 4.
    peak({Null, F(4.9), I(kNewYear2021 + 200)});
    ex.SampleLine("samples/2021-01-01.ndjson",
                  R"({"s":"@S","t":"2021-01-01T00:03:20Z","on":true,"l":4,"p":0,"br":0,"song":""})");
    peak({Null, I(6), I(kWindowEnd)});
    ex.SampleLine("samples/2024-06-02.ndjson",
                  R"({"s":"@S","t":"2024-06-02T12:00:00Z","on":true,"l":6,"p":0,"br":0,"song":""})");
    // The time reads as 0 and so falls before the window; the sample is dropped without being
    // counted.
    peak({Null, I(8), T("2021-01-01")});

    // None of these tables has a matching call on ex: whatever the import took from them would
    // break the comparison.
    addDecoys(db);
    db.Commit();
}

// The second file: its own lookups under the same rowids, no countries table.
void writeSecondFile(const fs::path& path, Expected& ex, std::mt19937_64& rng) {
    OldDB db(path);
    Lookup lk;
    db.Begin();
    db.Exec("CREATE TABLE ipmapping(id INTEGER PRIMARY KEY AUTOINCREMENT, ip TEXT UNIQUE)");
    db.Exec("CREATE TABLE useragents(id INTEGER PRIMARY KEY AUTOINCREMENT, agent TEXT)");
    for (int64_t i = 1; i <= 50; ++i) {
        // The same rowids as in the first file with other texts. Lookups carried over from that
        // file would show up as wrong addresses or agents.
        lk.ips[i] = fmt::format("192.0.2.{}", i);
        db.Insert("ipmapping", {I(i), T(lk.ips[i])});
        lk.agents[i] = fmt::format("iTunes/{}", i);
        db.Insert("useragents", {I(i), T(lk.agents[i])});
    }
    db.CreateSessionsTable("radio2_listeners_1");
    db.CreateSessionsTable("radio10_listeners_1");  // "radio10_" sorts before "radio2_"
    // The rows are drawn up front because they are needed twice in different orders: inserted
    // table by table as created, but expected in the order of the table names.
    std::vector<std::vector<int64_t>> rows[2];
    for (int table = 0; table < 2; ++table) {
        for (int i = 0; i < 300; ++i) {
            const int64_t start = kNow - 40 * 86400 + static_cast<int64_t>(rng() % (30 * 86400));
            // Ids up to 55 go past the 50 known ones. Country ids 1 to 5 existed in the first
            // file, but this one has no countries table, so these sessions must have no country.
            rows[table].push_back({static_cast<int64_t>(1 + rng() % 55), 50 + i, start,
                                   start + static_cast<int64_t>(rng() % 4000), static_cast<int64_t>(1 + rng() % 55),
                                   static_cast<int64_t>(1 + rng() % 5)});
        }
    }
    const char* names[2] = {"radio2_listeners_1", "radio10_listeners_1"};
    for (int table = 0; table < 2; ++table) {
        for (const auto& r : rows[table]) {
            db.Insert(names[table], {Null, I(r[0]), I(r[1]), I(r[2]), I(r[3]), I(r[4]), I(r[5])});
        }
    }
    // Index 1 is radio10_listeners_1, which is read first. Looping 0, 1 here would give the
    // expected sessions the wrong numbers.
    for (int table : {1, 0}) {
        for (const auto& r : rows[table]) ex.Session(lk, names[table], r[0], r[1], r[2], r[3], r[4], r[5]);
    }
    db.CreatePeaksTable("radio7_peaks");
    for (int i = 0; i < 200; ++i) {
        // One sample a minute from noon on 29 May to 15:19, a day on which radio1_peaks has none.
        const int64_t t = kNow - 3 * 86400 + i * 60;
        db.Insert("radio7_peaks", {Null, I(i % 17), I(t)});
        ex.Sample(i % 17, t);
    }
    db.Commit();
}

// Once with the lines held until each file ends, once written every few kilobytes.
class Import : public ::testing::TestWithParam<int64_t> {};
// The outcome must not depend on the threshold. The small one makes the importer append to the
// same day file repeatedly, which would reveal lost, doubled or reordered lines.
INSTANTIATE_TEST_SUITE_P(FlushThresholds, Import, ::testing::Values(BulkImporter::kDefaultThreshold, 4096));

TEST_P(Import, AnOldInstallationBecomesExactlyTheseDayFiles) {
    TempDir dir;
    // A fixed seed gives both runs the same rows, so a failure can be repeated. The two writers
    // share the generator, so an extra draw in the first changes the data of the second.
    std::mt19937_64 rng(20240601);
    auto store = OpenStore(dir / "data");
    ASSERT_TRUE(store);
    // Needed before the files are written, since each expected line already contains the stream's
    // ID.
    const std::string stream = ImportedStream(*store);
    Expected ex(stream);
    fs::create_directories(dir / "old/sub");
    // Must be called in the order in which the files will be imported, because session numbers
    // continue from the first file into the second. The check on DiscoverDBs below confirms that
    // order.
    writeFirstFile(dir / "old/station.db", ex, rng);
    writeSecondFile(dir / "old/sub/Backup.DB", ex, rng);

    auto files = DiscoverDBs(dir / "old");
    ASSERT_TRUE(files) << files.error().message();
    ASSERT_EQ(*files, (std::vector<std::string>{dir / "old/station.db", dir / "old/sub/Backup.DB"}));

    Manager m(*store, pinnedNow, GetParam());
    ASSERT_TRUE(m.Start(*files, stream, "Imported history"));
    // The day files may only be read once the import has finished, so this wait has to come before
    // any check.
    const ImportStatus st = WaitDone(m);

    EXPECT_EQ(st.Err, "");
    EXPECT_FALSE(st.Running);
    EXPECT_TRUE(st.Done);
    EXPECT_EQ(st.Phase, "finished");
    // The status keeps the last file, by its bare name, and the last table. That the table is
    // radio7_peaks shows peaks being read after the session tables of a file.
    EXPECT_EQ(st.File, "Backup.DB");
    EXPECT_EQ(st.Table, "radio7_peaks");
    EXPECT_EQ(st.Target, "Imported history");
    EXPECT_EQ(st.Sessions, ex.sessions);
    EXPECT_EQ(st.Samples, ex.samples);
    EXPECT_EQ(st.Skipped, ex.skipped);
    // Start and finish are identical because the pinned clock doesn't move during the import.
    EXPECT_TRUE(st.StartedAt.Identical(pinnedNow()));
    EXPECT_TRUE(st.FinishedAt.Identical(pinnedNow()));

    const DayFiles got = ReadDayFiles(dir / "data");
    EXPECT_EQ(got.size(), ex.files.size());
    for (const auto& [file, lines] : ex.files) {
        auto it = got.find(file);
        ASSERT_NE(it, got.end()) << file << " missing";
        // A hard stop on different sizes, since the loop below uses one index for both lists.
        ASSERT_EQ(it->second.size(), lines.size()) << file;
        for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(it->second[i], lines[i]) << file << " line " << i;
    }
    // The loop above finds missing files; this one names those that shouldn't be there.
    for (const auto& [file, lines] : got) EXPECT_TRUE(ex.files.contains(file)) << file << " not expected";

    // The store reads imported history back like recorded history; nothing went live.
    auto back = store->SessionsRange(At("2021-01-01T00:00:00Z"), At("2021-01-01T23:00:00Z"), stream);
    // Guards the call to front() below, which is undefined on an empty list.
    ASSERT_FALSE(back.empty());
    // Several imported sessions start in this very second; the one written first is expected at
    // the front.
    EXPECT_EQ(back.front().Key, "import|radio1_listeners_1|17");
    for (const auto& live : store->Live()) EXPECT_TRUE(live.sample.Time.IsZero()) << live.stream.Name;
}

TEST(ImportWindow, FollowsTheClock) {
    TempDir dir;
    auto store = OpenStore(dir / "data");
    ASSERT_TRUE(store);
    // The clock isn't pinned here. The rows keep an hour's distance from the limit of 24 hours, so
    // the seconds that pass before the import reads the time can't change the result.
    const int64_t now = Instant::Now().UnixSeconds();
    {
        // The inner block destroys this object before the manager opens the file.
        OldDB db(dir / "old.db");
        db.CreateSessionsTable("radio1_listeners_1");
        db.CreatePeaksTable("radio1_peaks");
        db.Insert("radio1_listeners_1", {Null, I(1), I(1), I(now + 23 * 3600), I(now + 23 * 3600 + 60), I(1), I(1)});
        // At 25 hours ahead this is the one skipped session; listeners 1 and 3 make up the two
        // that are imported.
        db.Insert("radio1_listeners_1", {Null, I(1), I(2), I(now + 25 * 3600), I(now + 25 * 3600 + 60), I(1), I(1)});
        db.Insert("radio1_listeners_1", {Null, I(1), I(3), I(now - 3600), I(now), I(1), I(1)});
        db.Insert("radio1_peaks", {Null, I(3), I(now + 23 * 3600)});
        // Dropped for the same reason but not counted, so one sample and one skipped row are
        // expected below.
        db.Insert("radio1_peaks", {Null, I(3), I(now + 25 * 3600)});
    }
    Manager m(*store);
    // The file has no lookup tables at all, and the import must still end without an error.
    ASSERT_TRUE(m.Start({dir / "old.db"}, "s1", "Imported history"));
    const ImportStatus st = WaitDone(m);
    EXPECT_EQ(st.Err, "");
    EXPECT_EQ(st.Sessions, 2);
    EXPECT_EQ(st.Skipped, 1);
    EXPECT_EQ(st.Samples, 1);
    EXPECT_GE(st.FinishedAt, st.StartedAt);
    EXPECT_LE(st.StartedAt.UnixSeconds(), Instant::Now().UnixSeconds());
}

}  // namespace
}  // namespace sonarik::importer
