// The lookups of one database file and the row rules for sessions and samples.
#include "importer/rows.h"

#include <algorithm>
#include <charconv>

namespace sonarik::importer {

namespace {

// Turns positional SQLite values into the records that the import manager stores. LoadLookups
// first collects the address, agent and country texts of one database by rowid; SessionFromRow
// then resolves a row's numeric references through them, while SampleFromRow needs no lookups.
// Both row functions check the row's length and then its time before they write anything, so a row
// that is not imported leaves the reused record holding the previous row's values.
constexpr int64_t kWindowStart = 946684800;  // 2000-01-01T00:00:00Z
constexpr int64_t kWindowAhead = 24 * 3600;

// Appends the decimal digits of n.
void appendInt(std::string& out, int64_t n) {
    // The longest int64_t text, -9223372036854775808, has 20 characters, so to_chars fits and ec
    // needs no test.
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, end);
}

// Copies a text column into out, reusing out's capacity.
void assignText(std::string& out, const std::string* text) {
    if (text == nullptr) {
        out.clear();
        return;
    }
    out.assign(*text);
}

}  // namespace

int64_t Num(const sqlite::Value& v) { return sqlite::ToInt(v).value_or(0); }

// With now at 1700000000 the window runs from 946684800 to 1700086400.
DateWindow WindowAt(const Instant& now) { return DateWindow{kWindowStart, now.UnixSeconds() + kWindowAhead}; }

Lookups LoadLookups(sqlite::DB& db) {
    Lookups lk;
    // A table that fails part-way keeps its rows so far: the scan's error is dropped.
    if (db.HasTable("ipmapping")) {
        (void)db.Scan("ipmapping", [&](int64_t rowid, std::span<const sqlite::Value> v) -> Status {
            if (v.size() >= 2) lk.ips.Put(rowid, sqlite::ToText(v[1]));
            return Ok();
        });
    }
    if (db.HasTable("useragents")) {
        (void)db.Scan("useragents", [&](int64_t rowid, std::span<const sqlite::Value> v) -> Status {
            if (v.size() >= 2) lk.agents.Put(rowid, sqlite::ToText(v[1]));
            return Ok();
        });
    }
    if (db.HasTable("countries")) {
        (void)db.Scan("countries", [&](int64_t rowid, std::span<const sqlite::Value> v) -> Status {
            // cc is filled by position: name from column 1, iso from column 2.
            if (v.size() >= 3) lk.countries.Put(rowid, cc{sqlite::ToText(v[1]), sqlite::ToText(v[2])});
            return Ok();
        });
    }
    return lk;
}

RowOutcome SessionFromRow(std::span<const sqlite::Value> row, std::string_view table, const Lookups& lk,
                          const DateWindow& window, const std::string& streamID, Session& s) {
    if (row.size() < 7) return RowOutcome::Ignored;
    const int64_t start = Num(row[3]);
    if (!window.Contains(start)) return RowOutcome::Skipped;
    // An end that is not a number or lies before the start becomes the start: 1700000000 with 0
    // lasts 0 seconds, with 1700000090 it lasts 90.
    const int64_t last = std::max(start, Num(row[4]));

    s.StreamID.assign(streamID);
    // The table name keeps equal numbers from different tables apart, as in
    // import|radio1_listeners_2|57.
    s.Key.assign("import|");
    s.Key.append(table);
    s.Key.push_back('|');
    appendInt(s.Key, Num(row[2]));
    // A reference without an entry must clear the text, or s would keep the previous row's
    // address.
    assignText(s.IP, lk.ips.Find(Num(row[1])));
    assignText(s.Agent, lk.agents.Find(Num(row[5])));
    const cc* c = lk.countries.Find(Num(row[6]));
    assignText(s.Country, c ? &c->iso : nullptr);
    assignText(s.CountryName, c ? &c->name : nullptr);
    s.Region.clear();
    s.City.clear();
    s.Start = Instant::FromUnix(start);
    s.LastSeen = Instant::FromUnix(last);
    s.End = s.LastSeen;
    s.DurationSec = last - start;
    return RowOutcome::Imported;
}

RowOutcome SampleFromRow(std::span<const sqlite::Value> row, const DateWindow& window, const std::string& streamID,
                         Sample& s) {
    if (row.size() < 3) return RowOutcome::Ignored;
    const int64_t t = Num(row[2]);
    if (!window.Contains(t)) return RowOutcome::Skipped;
    s.StreamID.assign(streamID);
    s.Time = Instant::FromUnix(t);
    s.Online = true;
    s.Listeners = Num(row[1]);
    s.Peak = 0;
    s.Bitrate = 0;
    s.Song.clear();
    s.Err.clear();
    return RowOutcome::Imported;
}

}  // namespace sonarik::importer
