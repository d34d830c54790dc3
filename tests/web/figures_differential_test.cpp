// Every figure the front shows, against a plain computation from the day
// files (analytics/plain_figures.h, and the statistics page's tallies here):
// the statistics page (count, average, chart, countries, players, buckets),
// the reports (per stream and station now and before, the heat map, the
// places, the songs and the newest plays), sessions.csv, report.csv,
// plays.csv, listener-log.csv and /api/v1/stats, /report and /plays. The
// histories are random and small: the poll interval changes inside them,
// restarts poll a stream twice in a step, polls fail, streams fall silent,
// sessions cross midnight and the clock change, last longer than a day, touch
// a period's edges or belong to a stream no longer configured, a few were
// timed across a clock jump, and listeners are on air now.
#include <array>
#include <random>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "analytics/plain_figures.h"
#include "support/temp_dir.h"
#include "web/chart.h"
#include "web/csv.h"
#include "web/funcs.h"
#include "web/history.h"
#include "web/json_answer.h"
#include "web/query.h"
#include "web/server.h"
#include "web/session_lists.h"
#include "web/stats.h"
#include "web/tz.h"

namespace sonarik::web {
namespace {

namespace plain = sonarik::testing::plain;
using testing::local;

// The statistics page's figures of its rows by the page's rules.
std::vector<Session> mergedRows(const std::vector<Session>& sessions) {
    // Gives one row for each address, in the order the addresses first appear. Sessions of 600 s
    // and 300 s from one address become a row of 900 s that starts at the earlier of the two
    // starts. What is not merged below, such as the end and the stream, stays that of the first
    // session.
    std::vector<Session> rows;
    // Holds positions and not pointers, because rows moves its elements when it grows.
    std::map<std::string, size_t> rowOf;
    for (const Session& s : sessions) {
        // For a known address emplace changes nothing and returns the position stored earlier. For
        // a new one the stored size is the index that the push_back below is about to fill.
        auto [it, added] = rowOf.emplace(s.IP, rows.size());
        if (added) {
            rows.push_back(s);
            continue;
        }
        Session& row = rows[it->second];
        row.DurationSec += s.DurationSec;
        if (s.Start < row.Start) row.Start = s.Start;
        // The four fields of a place are taken together from one session, so a row never joins the
        // country of one session with the city of another. A row that has a country but no city
        // keeps the city empty.
        if (row.Country.empty()) {
            row.Country = s.Country;
            row.CountryName = s.CountryName;
            row.Region = s.Region;
            row.City = s.City;
        }
        if (row.Agent.empty()) row.Agent = s.Agent;
    }
    return rows;
}

// In the order of PageFigures::buckets; the index chosen in the constructor picks the label here.
const char* const kBuckets[] = {"0-5 min", "6-20 min", "21-60 min", "61-120 min", "120+ min"};

// The statistics page's figures of its rows.
struct PageFigures {
    // The code is empty for sessions without a country code; the name is then what stands in the
    // table.
    struct Country {
        std::string code, name;
        int64_t count = 0;
    };
    int64_t count = 0, avg = 0;
    std::vector<Country> countries;                       // the first ten
    std::vector<std::pair<std::string, int64_t>> players;  // the first ten
    std::array<int64_t, 5> buckets{};

    // One pass fills the sums and tallies, then the lists are ordered and cut. The rows are either
    // the sessions themselves or those of mergedRows, so a merged listener counts once, with the
    // whole of the time.
    explicit PageFigures(const std::vector<Session>& rows) {
        int64_t sum = 0;
        std::map<std::string, size_t> countryOf;
        std::map<std::string, int64_t> perPlayer;
        for (const Session& s : rows) {
            sum += s.DurationSec;
            // Seconds are dropped before the bucket is chosen: 359 s are 5 minutes and fall in the
            // first, 360 s are 6 and fall in the second. 7259 s still count as 120 minutes, 7260 s
            // are in the last.
            const int64_t m = s.DurationSec / 60;
            buckets[m <= 5 ? 0 : m <= 20 ? 1 : m <= 60 ? 2 : m <= 120 ? 3 : 4] += 1;
            const std::string name = !s.CountryName.empty() ? s.CountryName : !s.Country.empty() ? s.Country : "—";
            // Countries are told apart by their code, and by the name shown when there is no code.
            // The name of the first session with a code stays for all later ones, even if theirs
            // is spelled differently.
            auto [it, added] = countryOf.emplace(s.Country.empty() ? name : s.Country, countries.size());
            if (added) countries.push_back({s.Country, name});
            countries[it->second].count += 1;
            perPlayer[playerType(s.Agent)] += 1;
        }
        std::stable_sort(countries.begin(), countries.end(), [](const Country& a, const Country& b) {
            return a.count != b.count ? a.count > b.count : a.name < b.name;
        });
        // Cut only after sorting, or a country met late would be lost whatever its count. The
        // buckets and the average still cover every row.
        if (countries.size() > 10) countries.resize(10);
        // The map hands over its labels in ascending order and the stable sort by count keeps that
        // order among equals, so a tie is settled by label.
        players.assign(perPlayer.begin(), perPlayer.end());  // labels ascending
        std::stable_sort(players.begin(), players.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        if (players.size() > 10) players.resize(10);
        count = static_cast<int64_t>(rows.size());
        // Whole seconds, rounded down: 100 s over 3 rows give 33. No rows give 0 instead of a
        // division by zero.
        avg = count > 0 ? sum / count : 0;
    }

    // count, average, countries, players and buckets, as lines.
    std::string Text() const {
        // Written in the same line format as apiStatsText, so that a failed comparison shows the
        // first figure that differs.
        std::string out = fmt::format("count {} avg {}\n", count, avg);
        for (const Country& c : countries) out += fmt::format("country {}|{}|{}\n", c.code, c.name, c.count);
        for (const auto& [label, n] : players) out += fmt::format("player {}|{}\n", label, n);
        for (size_t i = 0; i < 5; ++i) out += fmt::format("bucket {}|{}\n", kBuckets[i], buckets[i]);
        return out;
    }

    // The page's figures and its three tables as the page writes them.
    std::string Html(bool unique) const {
        // The pieces are joined just as compare cuts them out of the page, down to the line breaks
        // between them. Unique mode changes no more than the label here; the figures already come
        // from merged rows.
        std::string out = fmt::format(
            "<div class=\"figures\">\n<div class=\"stat\"><span class=\"n\">{}</span><span class=\"l\">{}</span></div>\n"
            "<div class=\"stat\"><span class=\"n\">{}</span><span class=\"l\">avg listening</span></div>\n</div>\n<tbody>",
            count, unique ? "unique listeners" : "sessions", dur(avg));
        for (const Country& c : countries)
            out += fmt::format("\n<tr><td class=\"flag\">{}</td><td>{}</td><td class=\"num\">{}</td></tr>",
                               flagImg(c.code).text, c.name, c.count);
        // An empty table keeps one row that says so. The buckets need no such row because all five
        // are written even at zero.
        if (countries.empty()) out += "\n<tr><td colspan=\"3\" class=\"empty\">No data</td></tr>";
        out += "\n</tbody>\n<tbody>";
        for (const auto& [label, n] : players) out += fmt::format("\n<tr><td>{}</td><td class=\"num\">{}</td></tr>", label, n);
        if (players.empty()) out += "\n<tr><td colspan=\"2\" class=\"empty\">No data</td></tr>";
        out += "\n</tbody>\n<tbody>";
        for (size_t i = 0; i < 5; ++i)
            out += fmt::format("\n<tr><td>{}</td><td class=\"num\">{}</td></tr>", kBuckets[i], buckets[i]);
        return out + "\n</tbody>\n";
    }
};

// The same lines of /api/v1/stats.
std::string apiStatsText(const std::string& body) {
    // Named and kept until the end because simdjson elements point into the document they came
    // from. The arrays are read in the answer's own order, so a wrong order fails as well as a
    // wrong number.
    sonarik::testing::JSON doc(body);
    const auto root = doc.root;
    using sonarik::testing::number;
    using sonarik::testing::text;
    std::string out = fmt::format("count {} avg {}\n", number(root["count"]), number(root["avg_sec"]));
    for (auto c : root["countries"].get_array())
        out += fmt::format("country {}|{}|{}\n", text(c["code"]), text(c["name"]), number(c["count"]));
    for (auto p : root["players"].get_array()) out += fmt::format("player {}|{}\n", text(p["label"]), number(p["count"]));
    for (auto b : root["buckets"].get_array()) out += fmt::format("bucket {}|{}\n", text(b["label"]), number(b["count"]));
    return out;
}

// Builds the instant anew from its whole seconds, so polls that land between seconds print without
// a fraction. listenerLog cuts this text by position and needs its fixed shape.
std::string utcTime(const Instant& t) { return FormatRFC3339(Instant::FromUnix(t.UnixSeconds(), 0, 0)); }

// These are the streams that build saves. A stream that is not among them, such as the deleted
// one, goes by its id in nameOf.
const std::map<std::string, std::string> kNames = {{"s1", "Main"}, {"s2", "Second"}};
std::string nameOf(const std::string& id) { return kNames.count(id) ? kNames.at(id) : id; }

// r.streams runs parallel to ids, so the k-th figures belong to the k-th id. The station comes
// last here, while the table of the reports page has it first.
std::string reportCSV(const plain::AudienceReport& r, const std::vector<std::string>& ids) {
    std::string out;
    AppendCSVRecord(out, {"stream_id", "stream_name", "sessions", "starts", "tlh_hours", "aas", "cume", "atsl_sec",
                          "avg_session_sec", "peak_listeners", "peak_time", "tsl_sec"});
    auto row = [&](const std::string& id, const std::string& name, const plain::Audience& f) {
        // A stream that never had a peak has a zero time, and its field is left empty rather than
        // filled with a date.
        AppendCSVRecord(out, {id, name, std::to_string(f.sessions), std::to_string(f.starts),
                              fmt::format("{:.3f}", f.tlhHours), fmt::format("{:.3f}", f.aas), std::to_string(f.cume),
                              std::to_string(f.atslSec), std::to_string(f.avgSessionSec), std::to_string(f.peak),
                              f.peakTime.IsZero() ? "" : FormatRFC3339(f.peakTime), std::to_string(f.tslSec)});
    };
    for (size_t k = 0; k < ids.size(); ++k) row(ids[k], nameOf(ids[k]), r.streams[k]);
    row("ALL", "Radio Eins", r.station);
    return out;
}

// The figures the API compares, by its names, as numbers: now, before and the change.
std::vector<std::pair<const char*, double>> figuresOf(const plain::Audience& f) {
    // Both comparedText and apiComparedText walk this list, so a figure is looked up in the answer
    // under exactly the name and in the order given here. Whole numbers become doubles to put all
    // figures into one list.
    auto d = [](int64_t v) { return static_cast<double>(v); };
    return {{"sessions", d(f.sessions)}, {"starts", d(f.starts)},     {"tlh_hours", f.tlhHours},
            {"aas", f.aas},              {"cume", d(f.cume)},         {"tsl_sec", d(f.tslSec)},
            {"atsl_sec", d(f.atslSec)},  {"avg_session_sec", d(f.avgSessionSec)}, {"peak_listeners", d(f.peak)}};
}

std::string comparedText(const plain::Audience& now, const plain::Audience& before) {
    std::string out;
    const auto n = figuresOf(now), b = figuresOf(before);
    for (size_t i = 0; i < n.size(); ++i) {
        // Against 100 before, 150 now is a change of 50 and 0 now is -100. Against 0 there is no
        // percentage, hence null. The numbers are printed in full and unrounded, so even the order
        // of the operations must give the same double as the API's.
        const std::string change = b[i].second == 0 ? "null" : fmt::format("{}", (n[i].second - b[i].second) / b[i].second * 100.0);
        out += fmt::format("{} {} {} {}\n", n[i].first, n[i].second, b[i].second, change);
    }
    auto time = [](const plain::Audience& f) { return f.peakTime.IsZero() ? std::string("null") : FormatRFC3339(f.peakTime); };
    return out + "peak_time " + time(now) + " " + time(before) + "\n";
}

std::string placesText(const std::vector<plain::Place>& places) {
    std::string out;
    // Hours are printed unrounded, which makes this stricter than the page, where they have one
    // decimal.
    for (const plain::Place& p : places) out += fmt::format("{}: {}\n", p.label, p.hours);
    return out;
}

double numberOf(simdjson::dom::element e) {
    int64_t whole = 0;
    // simdjson keeps whole numbers and fractions apart, and a figure such as the average audience
    // may arrive as either. The error code is zero on success, hence the negation. Both kinds
    // leave as a double, so 12 prints the same on both sides; something that is no number becomes
    // -1.
    if (!e.get_int64().get(whole)) return static_cast<double>(whole);
    double v = 0;
    return e.get_double().get(v) ? -1 : v;
}

std::string apiComparedText(simdjson::dom::element e) {
    std::string out;
    // An empty Audience is enough, as only the names are used; the values are read from the
    // answer.
    for (const auto& figure : figuresOf({})) {
        const char* name = figure.first;
        const simdjson::dom::element change = e["change_percent"][name];
        out += fmt::format("{} {} {} {}\n", name, numberOf(e["now"][name]), numberOf(e["previous"][name]),
                           change.is_null() ? std::string("null") : fmt::format("{}", numberOf(change)));
    }
    auto time = [](simdjson::dom::element t) { return t.is_null() ? std::string("null") : sonarik::testing::text(t); };
    return out + "peak_time " + time(e["now"]["peak_time"]) + " " + time(e["previous"]["peak_time"]) + "\n";
}

std::string apiPlacesText(simdjson::dom::element places) {
    std::string out;
    for (auto p : places.get_array()) out += fmt::format("{}: {}\n", sonarik::testing::text(p["label"]), numberOf(p["hours"]));
    return out;
}

std::string hoursText(int64_t listenerSeconds) {
    // Rounds to the nearest thousandth of an hour in whole numbers by adding half of 3600 before
    // dividing. 5400 s give 1.500, 2 s give 3800 / 3600 = 1 and so 0.001, and 1 s gives 2800 /
    // 3600 = 0 and so 0.000.
    const int64_t milli = (listenerSeconds * 1000 + 1800) / 3600;
    return fmt::format("{}.{:03}", milli / 1000, milli % 1000);
}

std::string playsCSV(const std::vector<plain::Play>& plays) {
    std::string out;
    AppendCSVRecord(out, {"start_utc", "end_utc", "stream_id", "stream_name", "artist", "title", "listeners_at_start",
                          "peak_listeners", "listening_hours", "performances"});
    // One record for each play in the order PlaysOf returned them, so the order of the export is
    // compared too.
    for (const plain::Play& p : plays)
        AppendCSVRecord(out, {utcTime(p.start), utcTime(p.end), p.stream, nameOf(p.stream), p.artist, p.title,
                              std::to_string(p.atStart), std::to_string(p.peak), hoursText(p.listenerSeconds),
                              std::to_string(p.performances)});
    return out;
}

std::string playText(const std::string& start, const std::string& end, const std::string& stream,
                     const std::string& artist, const std::string& title, int64_t atStart, int64_t peak,
                     int64_t seconds, int64_t performances) {
    // Used for the expected plays and for those of the API, so the two texts can differ only in
    // their values. songText does the same for the songs.
    return fmt::format("{}..{} {} [{}|{}] {}/{}/{} x{}\n", start, end, stream, artist, title, atStart, peak, seconds,
                       performances);
}

std::string songText(const std::string& artist, const std::string& title, int64_t plays, int64_t seconds,
                     int64_t performances) {
    return fmt::format("{}|{}: {} plays {} s x{}\n", artist, title, plays, seconds, performances);
}

std::string listenerLog(const std::vector<Session>& sessions, int64_t minSec) {
    std::string out;
    AppendCSVRecord(out, {"ip", "date_utc", "start_time_utc", "stream_name", "duration_sec", "status", "referrer",
                          "user_agent"});
    for (const Session& s : sessions) {
        // A session of exactly the minimum length stays in the log, and a minimum of 0 leaves
        // nothing out.
        if (s.DurationSec < minSec) continue;
        const std::string utc = utcTime(s.Start);  // YYYY-MM-DDTHH:MM:SSZ
        // From 2024-10-26T08:05:09Z the first ten characters are the date and the eight from
        // position 11 are 08:05:09. The date is therefore the UTC one and may be the day before
        // the local date.
        AppendCSVRecord(out, {s.IP, utc.substr(0, 10), utc.substr(11, 8), nameOf(s.StreamID),
                              std::to_string(s.DurationSec), "200", "", s.Agent});
    }
    return out;
}

// The reports page's table of figures: the station, then each stream, each
// figure with its change against the period before.
std::string reportRows(const plain::AudienceReport& now, const plain::AudienceReport& then,
                       const std::vector<std::string>& ids) {
    // The change is computed from the full values and not from the rounded texts, so two cells
    // that read alike can still show one. 12 after 8 gives +50.0% and up; something after nothing
    // is new; nothing after nothing is a dash.
    auto cell = [](const std::string& value, const std::string& before, double n, double b, const std::string& note) {
        std::string change = "—", dir = "same";
        if (b != 0) {
            const double pct = (n - b) / b * 100.0;
            change = fmt::format("{:+.1f}%", pct);
            dir = pct > 0 ? "up" : pct < 0 ? "down" : "same";
        } else if (n > 0) {
            change = "new", dir = "up";
        }
        return fmt::format("<td class=\"num\">{}{}<span class=\"chg {}\" title=\"previous period: {}\">{}</span></td>",
                           value, note.empty() ? "" : "<span class=\"when\">" + note + "</span>", dir, before, change);
    };
    auto row = [&](const std::string& name, bool station, const plain::Audience& n, const plain::Audience& b) {
        auto whole = [&](int64_t x, int64_t y) { return cell(std::to_string(x), std::to_string(y), double(x), double(y), ""); };
        auto time = [&](int64_t x, int64_t y) { return cell(dur(x), dur(y), double(x), double(y), ""); };
        // Taken for every row, but printed only if there was a peak; otherwise the note stays
        // empty and its span is left out.
        const CivilTime at = n.peakTime.Civil();
        return fmt::format("\n<tr{}><td>{}</td>", station ? " class=\"station\"" : "", name) +
               whole(n.sessions, b.sessions) + whole(n.starts, b.starts) +
               cell(fmt::format("{:.1f}", n.tlhHours), fmt::format("{:.1f}", b.tlhHours), n.tlhHours, b.tlhHours, "") +
               cell(fmt::format("{:.2f}", n.aas), fmt::format("{:.2f}", b.aas), n.aas, b.aas, "") +
               whole(n.cume, b.cume) + time(n.tslSec, b.tslSec) + time(n.atslSec, b.atslSec) +
               time(n.avgSessionSec, b.avgSessionSec) +
               cell(std::to_string(n.peak), std::to_string(b.peak), double(n.peak), double(b.peak),
                    n.peakTime.IsZero() ? "" : fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", at.year, at.month, at.day,
                                                           at.hour, at.minute)) +
               "</tr>";
    };
    // The stations and the streams of both periods are paired by position, so now and then must
    // have been computed for the same ids.
    std::string out = "<tbody>" + row("All streams", true, now.station, then.station);
    for (size_t k = 0; k < ids.size(); ++k) out += row(nameOf(ids[k]), false, now.streams[k], then.streams[k]);
    return out + "\n</tbody>";
}

// The heat map's rows as the reports page writes them.
std::vector<std::string> heatRows(const plain::Heat& heat) {
    static const char* const kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    // The shade is relative to the busiest hour of the whole week, not of its own day, so all rows
    // have to be searched before the first is written.
    double highest = 0;
    for (const auto& day : heat)
        for (double v : day) highest = std::max(highest, v);
    std::vector<std::string> rows;
    for (size_t d = 0; d < 7; ++d) {
        std::string row = fmt::format("<tr><th>{}</th>", kDays[d]);
        for (size_t h = 0; h < 24; ++h) {
            const double v = heat[d][h];
            // The class runs from h0 to h10, rounded to the nearest: 3 listeners with a highest of
            // 8 give 3.75 + 0.5, cut to 4. An empty week has a highest of 0 and gets h0 throughout
            // without dividing by it.
            row += fmt::format("<td class=\"h{}\" title=\"{} {:02}:00 – average {:.1f} listeners\">{:.0f}</td>",
                               highest > 0 ? static_cast<int>(v / highest * 10 + 0.5) : 0, kDays[d], h, v, v);
        }
        rows.push_back(row + "</tr>");
    }
    return rows;
}

// The text of body from the first `begin` to the next `end` after it, both included.
std::string between(const std::string& body, const std::string& begin, const std::string& end) {
    const size_t at = body.find(begin);
    // Missing text is returned as a message instead of an empty string, so the comparison fails
    // and says what was not found.
    if (at == std::string::npos) return "no " + begin;
    // The search starts at begin itself, so end must not occur inside begin. If end is missing,
    // the rest of the body is returned, which makes the failure visible too.
    const size_t stop = body.find(end, at);
    return body.substr(at, stop == std::string::npos ? std::string::npos : stop + end.size() - at);
}

// A random history of three streams from 2024-10-25 00:00 to now, 2024-10-28
// 15:00 (the clocks go back on 10-27), in Europe/Berlin, with one lone poll
// per stream on the evening before: s1 and s2 are configured, "old" was
// deleted after it stopped on 10-26. Sessions are drawn at random besides a
// few planted where the periods below need them.
class History {
public:
    // All draws come from this one generator, so the seed and the order of the calls decide the
    // whole history. One more draw anywhere changes everything drawn after it. The distribution is
    // left to the standard library, so another library may give another history for the same seed.
    explicit History(uint32_t seed) : rng_(seed) {}

    void Write(Store& st) {
        // The files come first and the live polls after them. Samples in the files end before
        // 14:45 and random sessions by 14:40, so the polls at 14:50 and 14:55 are the newest of
        // all.
        writeSamples(st.Dir());
        writeSessions(st.Dir());
        // Two listeners on air now: open sessions that end at the query's moment.
        std::vector<Listener> ls(2);
        // This address lies in the range of 1 to 25 that session draws from, so it can merge with
        // earlier sessions in unique mode. The second one, 40, lies outside and is always a
        // listener of its own.
        ls[0].Key = ls[0].IP = "10.0.0.3";
        ls[1].Key = ls[1].IP = "10.0.0.40";
        ls[0].Agent = "Lavf/58.76.100";
        // Oldest first, so that the polls reach the store in the order of time.
        for (int64_t ago : {600, 300}) {
            Sample s;
            s.StreamID = "s1";
            s.Online = true;
            s.Listeners = 2;
            s.Song = "Live - Now";
            s.Time = Now().AddSeconds(-ago);
            st.Ingest("s1", s, ls, nullptr);
        }
    }

    // Static because build sets the clock before there is a History.
    static Instant Now() { return local(2024, 10, 28, 15, 0); }
    // Both ends are included: Draw(0, 4) == 0 holds for one draw in five on average.
    int64_t Draw(int64_t from, int64_t to) { return std::uniform_int_distribution<int64_t>(from, to)(rng_); }

private:
    void writeSamples(const std::string& dir) {
        const int64_t t0 = local(2024, 10, 25).UnixSeconds(), end = Now().UnixSeconds() - 900;
        // The interval changes once, at a moment that keeps whole minutes on
        // whole minutes; 45 s and 70 s steps do not divide the hour of the
        // clock change, 70 s not even a day.
        const int64_t intervals[] = {120, 300, 60, 600, 45, 70};
        const int64_t before = intervals[Draw(0, 1)], after = intervals[Draw(0, 5)];
        // Somewhere between 30000 s and 210000 s after the start, which is 8 h 20 min to 58 h 20
        // min, so the change may fall before or after the clocks go back. It is the same moment
        // for all streams.
        const int64_t change = t0 + 300 * Draw(100, 700);
        // Hyphen, en dash and em dash as separators, a title without an artist, one with two
        // separators and an empty text, so that the splitting into artist and title is compared in
        // each of these forms.
        const char* const songs[] = {"Artist A - Song One", "Artist B \u2013 Song Two", "Artist C \u2014 Song Three",
                                     "Only a Title", "Artist D - Part - Two", ""};
        std::vector<Sample> all;
        // The day before holds one poll per stream, which gives it no step:
        // the setting's counts for it.
        for (const char* stream : {"s1", "s2"}) {
            Sample s;
            s.StreamID = stream;
            s.Time = local(2024, 10, 24, 23, 58);
            s.Online = true;
            s.Listeners = Draw(0, 40);
            s.Song = songs[0];
            all.push_back(s);
        }
        for (const char* stream : {"s1", "s2", "old"}) {
            const bool old = std::string_view(stream) == "old";
            const int64_t stop = old ? local(2024, 10, 26, 18, 0).UnixSeconds() : end;
            std::string song = songs[0];
            // s1 polls on whole minutes, so that its samples lie on the periods' edges.
            const bool s1 = stream == std::string_view("s1");
            for (int64_t t = t0 + (s1 ? 0 : Draw(1, 29)); t < stop;) {
                Sample s;
                s.StreamID = stream;
                // Polls take their time: most land between whole seconds.
                s.Time = Instant::LocalFromUnix(t, s1 ? 0 : static_cast<int32_t>(Draw(0, 999'999'999)));
                // One draw decides what happens to this poll, so its special cases exclude each
                // other: 0 to 3 is a failed poll, 4 to 7 a restart and 99 a longer pause. The
                // other 91 of 100 are plain polls.
                const int64_t r = Draw(0, 99);
                // The song is drawn anew for about one poll in five and may come out the same, so
                // songs last over several polls and also over failed ones.
                if (Draw(0, 4) == 0) song = songs[Draw(0, 5)];
                s.Online = r >= 4;  // a failed poll
                s.Listeners = s.Online ? Draw(0, 40) : 0;
                // A failed poll has either the current song or none, by whether the draw was odd,
                // since the figures must cope with both.
                s.Song = s.Online || r % 2 ? song : "";
                if (!s.Online) s.Err = "timeout";
                s.Bitrate = 128;
                all.push_back(s);
                if (r >= 4 && r < 8) {  // a restart polls again a few seconds later
                    // The second sample may fall into the same second as the first and even before
                    // it by its fraction. The sort further down puts the two into the right order.
                    s.Time = Instant::LocalFromUnix(t + Draw(0, 9), static_cast<int32_t>(Draw(0, 999'999'999)));
                    s.Listeners = Draw(0, 40);
                    all.push_back(s);
                }
                const int64_t step = t < change ? before : after;
                const int64_t next = t + (r == 99 ? step * Draw(3, 10) : step);  // the program was down a while
                // A step that would pass the change lands on it instead, so the new interval
                // begins exactly there. With the change at 30300 s and steps of 120 s, the poll
                // after 30240 s comes at 30300 s and not at 30360 s.
                t = t < change && next > change ? change : next;
            }
        }
        // The streams were written one after the other and are woven together here by time, which
        // is the order their lines take in the day files.
        std::stable_sort(all.begin(), all.end(), [](const Sample& a, const Sample& b) { return a.Time < b.Time; });
        // An import left some lines of 10-26 out of order.
        const auto day = std::find_if(all.begin(), all.end(), [](const Sample& s) { return s.Time.Civil().day == 26; });
        // Moves sixty samples from the first one of 10-26 on, so at least that many must follow
        // it. This has to come after the sort, which would undo it.
        std::shuffle(day, day + 60, rng_);
        std::map<std::string, std::string> files;
        // Each sample goes into the file of its local date, and lines are added in the order of
        // all, so the shuffled lines stay shuffled in the file.
        for (const Sample& s : all) files[DateText(s.Time.Civil())] += ToJSONLine(s) + "\n";
        // A failed ASSERT leaves this method only and not the test; the test goes on with the
        // files written so far.
        for (const auto& [date, text] : files)
            ASSERT_TRUE(AppendFile(DayFiles(dir).PathOf(kSamplesDir, date), text));
    }

    Session session(const char* stream, const Instant& start, const Instant& end) {
        const auto& countries = sonarik::testing::historyCountries();
        const auto& agents = sonarik::testing::historyAgents();
        Session s;
        s.ID = "x" + std::to_string(++made_);
        s.StreamID = stream;
        const int64_t address = Draw(1, 25);
        s.IP = "10.0.0." + std::to_string(address);
        s.Key = s.IP + ":1";
        // An address mostly points at the same few values: the extra 0 or 1 moves it to the next
        // country at times, so that merged rows meet sessions which disagree. Region and city are
        // each left empty in about one of six sessions.
        const auto& c = countries[static_cast<size_t>(address + Draw(0, 1)) % countries.size()];
        s.Country = c.code;
        s.CountryName = c.name;
        s.Region = Draw(0, 5) ? c.region : "";
        s.City = Draw(0, 5) ? c.city : "";
        s.Agent = agents[static_cast<size_t>(address / 2 + Draw(0, 1)) % agents.size()];
        s.Start = start;
        s.End = s.LastSeen = end;
        // The length follows from the two ends here; the caller may change it afterwards for
        // sessions timed across a clock jump.
        s.DurationSec = SecondsBetween(start, end);
        return s;
    }

    void writeSessions(const std::string& dir) {
        std::vector<Session> all;
        const int64_t t0 = local(2024, 10, 25).UnixSeconds(), last = Now().UnixSeconds() - 1200;
        for (int i = 0; i < 220; ++i) {
            // From 23:00 on the evening before the history up to 14:30 today, so some sessions
            // begin before the first full day.
            const int64_t start = Draw(t0 - 3600, last - 600);
            const int64_t kind = Draw(0, 99);
            // Of 100 sessions about 30 last up to 150 s, around the minimum lengths of 60 and 120
            // s that the test sets. About 50 last 2 minutes to 3 hours, 15 last 3 to 20 hours and
            // 5 last 1 to 2.5 days.
            const int64_t length = kind < 30 ? Draw(0, 150) : kind < 80 ? Draw(120, 10800) : kind < 95 ? Draw(10800, 72000)
                                                                                                    : Draw(86400, 216000);
            // The deleted stream gets sessions only if they start before noon of 10-26, six hours
            // before its polls end. They can still last beyond its last poll.
            const char* stream = start < local(2024, 10, 26, 12, 0).UnixSeconds() && Draw(0, 4) == 0 ? "old"
                                 : Draw(0, 1)                                                       ? "s1"
                                                                                                    : "s2";
            const auto nsec = [&] { return static_cast<int32_t>(Draw(0, 999'999'999)); };
            // The end is capped at 14:40, so a long session drawn near the end is cut short and
            // none in the files reaches beyond the present.
            Session s = session(stream, Instant::LocalFromUnix(start, nsec()),
                                Instant::LocalFromUnix(std::min(start + length, last), nsec()));
            // The clock jumped while it lasted: its length is not its end minus its start.
            if (Draw(0, 19) == 0) s.DurationSec = std::max<int64_t>(0, s.DurationSec + Draw(-300, 300));
            all.push_back(s);
        }
        // The long session around the period inside it, across the clock change.
        all.push_back(session("s2", local(2024, 10, 25, 20, 0), local(2024, 10, 27, 4, 30)));
        // One filed today that began before the periods of the days before.
        all.push_back(session("s1", local(2024, 10, 26, 12, 0), local(2024, 10, 28, 13, 0)));
        // Sessions that only touch the period 10:00 to 11:00 of 10-26, one across midnight.
        all.push_back(session("s1", local(2024, 10, 26, 9, 40), local(2024, 10, 26, 10, 0)));
        // Begins at the very moment the period ends, as the session above ends when it begins.
        // Neither shares a second with the period, so counting either end wrongly shows in that
        // query.
        all.push_back(session("s1", local(2024, 10, 26, 11, 0), local(2024, 10, 26, 11, 20)));
        // And two that lie in it from its start and up to its end.
        all.push_back(session("s1", local(2024, 10, 26, 10, 0), local(2024, 10, 26, 10, 10)));
        all.push_back(session("s1", local(2024, 10, 26, 10, 50), local(2024, 10, 26, 11, 0)));
        // These 70 minutes are filed under 10-26 alone, although half an hour of them belongs to
        // 10-25.
        all.push_back(session("s1", local(2024, 10, 25, 23, 30), local(2024, 10, 26, 0, 40)));
        // Filed under the day of their end, in the order they ended, as the store writes them.
        std::stable_sort(all.begin(), all.end(), [](const Session& a, const Session& b) { return a.End < b.End; });
        // The file follows from the end, so a period's sessions may be in the files of later days.
        // The one on s2 from 10-25 20:00 stands in the file of 10-27, and a query for the night of
        // 10-26 has to find it there.
        std::map<std::string, std::string> files;
        for (const Session& s : all) files[DateText(s.End.Civil())] += ToJSONLine(s) + "\n";
        for (const auto& [date, text] : files)
            ASSERT_TRUE(AppendFile(DayFiles(dir).PathOf(kSessionsDir, date), text));
    }

    std::mt19937 rng_;
    int made_ = 0;
};

// The whole history, today and the listeners on air.
const char* const kWholeHistory = "from=2024-10-25&to=2024-10-28";

// build writes a history and puts a store and a server on it, and compare asks every route for one
// period and checks each answer against the plain computation. Both sides read the same day files
// and the same now_.
class FiguresDifferential : public ::testing::Test {
protected:
    // The order counts: the clock is set before anything is ingested, the history is written
    // before ReadHistory, and readSessions needs files_. A further call replaces the folder,
    // store, server and history of the last seed.
    void build(uint32_t seed, int64_t minSec) {
        dir_ = std::make_unique<sonarik::testing::TempDir>();
        store_ = std::move(*Store::Open(dir_->path()));
        now_ = History::Now();
        // The clock reads now_ at each call, so setting that one member moves the store and,
        // through the same lambda below, the server.
        store_->SetClock([this] { return now_; });
        ASSERT_TRUE(store_->UpdateStation(store_->PrimaryStation().ID, "Radio Eins"));
        for (const auto& [id, name] : kNames) {
            Stream s;
            s.ID = id;
            s.Name = name;
            s.Host = "127.0.0.1";
            s.Port = 9;
            ASSERT_TRUE(store_->SaveStream(s).second);
        }
        // Today's setting is none of the history's steps: it counts for nothing.
        ASSERT_TRUE(store_->UpdateSettings([&](Settings& s) {
            // compare hands the same 45 to the plain computation as the step for days that have
            // none of their own. The two values have to be changed together.
            s.PollSeconds = 45;
            s.MinSessionSec = minSec;
            return Ok();
        }));
        minSec_ = minSec;
        history_ = std::make_unique<History>(seed);
        history_->Write(*store_);
        server_ = Server::New(*store_, nullptr);
        server_->SetClock([this] { return now_; });
        // Read only now, after the live polls were ingested, so that whatever the store wrote for
        // them is part of the plain side too.
        files_ = plain::ReadHistory(dir_->path());
        readSessions();
    }

    // Every session of the files, then the open ones, which end now.
    void readSessions() {
        // Assigned and not appended, so a second call after the clock has moved does not leave the
        // open sessions in twice. They are taken from the store because the files have no finished
        // session for them yet.
        all_ = files_.sessions;
        store_->VisitOpenSessions(local(2024, 10, 1), now_, "", [&](Session& s) { all_.push_back(s); });
        ASSERT_EQ(all_.size(), files_.sessions.size() + 2) << "the listeners on air";
    }

    // The clock moves on to the next night: every day of the history is closed.
    void nextNight() {
        // The open sessions end at now_, so they have to be read again or the plain side would
        // still end them at 15:00 of the day before.
        now_ = local(2024, 10, 29, 2, 0);
        readSessions();
    }

    // A cut period of the history, drawn at random.
    std::string randomQuery() {
        // Whole minutes from the start of 10-25 over 72 hours, and lengths of 10 minutes to 40
        // hours. A period may thus cross the clock change and may reach beyond the present. About
        // one query in four asks for unique listeners.
        const Instant from = local(2024, 10, 25).AddSeconds(60 * history_->Draw(0, 3 * 1440));
        const Instant to = from.AddSeconds(60 * history_->Draw(10, 40 * 60));
        const char* const streams[] = {"", "&stream=s1", "&stream=s2"};
        return fmt::format("from={}&to={}{}{}", inputValue(from), inputValue(to), streams[history_->Draw(0, 2)],
                           history_->Draw(0, 3) == 0 ? "&unique=on" : "");
    }

    std::pair<int, std::string> serve(const std::string& path, const std::string& q) {
        auto answer = testing::serveGet(*server_, path, q);
        // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
        // The body goes into the message, as it tells why the request was refused.
        EXPECT_EQ(answer.first, 200) << path << "?" << q << ": " << answer.second;
        return answer;
    }
    std::string get(const std::string& path, const std::string& q) { return serve(path, q).second; }

    void compare(const std::string& q) {
        SCOPED_TRACE(q);
        // The period comes from the program's own reading of the query, so both sides mean the
        // same moments. What compare checks is the figures of a period and not how a query is
        // read.
        const sessionSelection sel = selectionOf(*store_, testing::query(q), now_);
        const plain::Period period{sel.From, sel.To, sel.Stream};
        const int64_t length = NanosBetween(sel.From, sel.To);
        // The period before is as long in real time and ends where this one begins. For the 25
        // hours of 10-27 it therefore starts at 23:00 on 10-25 and not at midnight.
        const plain::Period before{sel.From.AddNanos(-length).InLocal(), sel.From, sel.Stream};
        // Without a chosen stream the rows are those of the two configured ones. The deleted
        // stream gets a row only when the query names it.
        const std::vector<std::string> ids = sel.Stream.empty() ? std::vector<std::string>{"s1", "s2"}
                                                                : std::vector<std::string>{sel.Stream};
        const std::vector<Session> sessions = plain::SessionsOf(all_, period);
        // Merging applies to the statistics page, its API and sessions.csv. The reports, the plays
        // and the listener log below work on the unmerged sessions even when the query asks for
        // unique listeners.
        const std::vector<Session> rows = sel.Unique ? mergedRows(sessions) : sessions;

        // The statistics page.
        const PageFigures figures(rows);
        EXPECT_EQ(apiStatsText(get("/api/v1/stats", q)), figures.Text());
        EXPECT_EQ(get("/export/sessions.csv", q), sessionsCSV(rows));
        const std::vector<plain::Bucket> buckets = plain::BucketsOf(files_, period, ids, 45);
        {
            const std::string page = get("/sessions", q);
            std::vector<analytics::ChartPoint> points;
            for (size_t i = 0; i < buckets.size(); ++i) {
                int64_t sum = 0;
                for (const auto& [id, n] : buckets[i].listeners) sum += n;
                // The point adds up all streams of the bucket. It begins a gap if it lies more
                // than two steps of the bucket before it away: with 300 s steps, 600 s are still
                // joined and anything longer breaks the line. The first bucket has nothing before
                // it.
                points.push_back({buckets[i].start, sum,
                                  i > 0 && buckets[i].start - buckets[i - 1].start > 2 * buckets[i - 1].step});
            }
            EXPECT_EQ(between(page, "<div class=\"chartbox\">", "</div>"),
                      "<div class=\"chartbox\">" + renderChart(points, 900, 240).text + "</div>");
            std::string got = between(page, "<div class=\"figures\">", "</div>\n</div>") + "\n";
            // Collects every table body of the page in order, so a table too many, a missing one
            // or a changed order fails as well as a wrong cell.
            for (size_t at = page.find("<tbody>"); at != std::string::npos; at = page.find("<tbody>", at + 1))
                got += between(page.substr(at), "<tbody>", "</tbody>") + "\n";
            EXPECT_EQ(got, figures.Html(sel.Unique));
        }

        // The reports.
        const plain::AudienceReport now = plain::AudienceOf(files_, sessions, period, ids, minSec_, 45);
        // The same computation as for now with only the period and its sessions exchanged, as the
        // comparison would otherwise mix two ways of counting.
        const plain::AudienceReport then =
            plain::AudienceOf(files_, plain::SessionsOf(all_, before), before, ids, minSec_, 45);
        EXPECT_EQ(get("/export/report.csv", q), reportCSV(now, ids));
        {
            sonarik::testing::JSON doc(get("/api/v1/report", q));
            EXPECT_EQ(apiComparedText(doc.root["station"]), comparedText(now.station, then.station));
            // Streams are matched by their place in the answer, so the API must list them in the
            // order of ids.
            for (size_t k = 0; k < ids.size(); ++k)
                EXPECT_EQ(apiComparedText(doc.root["streams"].at(k)), comparedText(now.streams[k], then.streams[k]))
                    << ids[k];
            EXPECT_EQ(apiPlacesText(doc.root["regions"]), placesText(now.regions));
            EXPECT_EQ(apiPlacesText(doc.root["cities"]), placesText(now.cities));
        }
        const std::vector<plain::Play> plays = plain::PlaysOf(files_, all_, period, 45, minSec_);
        // Two empty sides would agree on everything, so this query makes sure there is something
        // to compare. The history has 220 random sessions, 7 planted ones and the 2 on air. The
        // query is compared by its text, so the unique variant is not meant.
        if (q == std::string_view(kWholeHistory)) {  // the history is really there
            EXPECT_GT(sessions.size(), 200u);
            EXPECT_GT(plays.size(), 100u);
            EXPECT_GT(now.station.cume, 20);
        }
        const std::vector<plain::Song> top = plain::TopSongs(plays, 20);
        {
            const std::string page = get("/reports", q);
            // The search starts at this table because the page has other table bodies too.
            EXPECT_EQ(between(page.substr(page.find("<table class=\"hl report\">")), "<tbody>", "</tbody>"),
                      reportRows(now, then, ids));
            const std::vector<std::string> heat = heatRows(plain::HeatOf(plain::SpansOf(files_, period, ids, 45)));
            // The first 16 characters are the row's tag and day heading, such as that of Mon. They
            // find the row in the page, which is then compared up to its end.
            for (const std::string& row : heat) EXPECT_EQ(between(page, row.substr(0, 16), "</tr>"), row);
            // Only the presence of each row is checked here; the order of the places was compared
            // through the API above.
            for (const std::vector<plain::Place>* places : {&now.regions, &now.cities})
                for (const plain::Place& p : *places)
                    EXPECT_NE(page.find(fmt::format("<tr><td>{}</td><td class=\"num\">{:.1f}</td></tr>", p.label, p.hours)),
                              std::string::npos)
                        << p.label;
            // All rows form one text, so finding it in the page proves their order and that
            // nothing stands between them.
            std::string songs;
            for (size_t i = 0; i < top.size(); ++i)
                songs += fmt::format("\n<tr><td>{}</td><td>{}</td><td>{}</td><td class=\"num\">{}</td><td class=\"num\">{}</td>"
                                     "<td class=\"num\">{:.1f}</td></tr>",
                                     i + 1, top[i].artist, top[i].title, top[i].plays, top[i].performances,
                                     static_cast<double>(top[i].listenerSeconds) / 3600);
            // An empty text is found in any page, so the check would say nothing without songs.
            if (!top.empty()) {
                EXPECT_NE(page.find(songs), std::string::npos) << songs;
            }
            std::string newest;
            // Newest first and at most twenty. With 50 plays i runs from 49 down to 30, as 29 + 20
            // is less than 50; with 3 plays it runs down to 0. Adding 20 to i avoids subtracting
            // it from an unsigned size that may be smaller.
            for (size_t i = plays.size(); i-- > 0 && i + 20 >= plays.size();) {
                const plain::Play& p = plays[i];
                newest += fmt::format("\n<tr><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td class=\"num\">{}</td>"
                                      "<td class=\"num\">{}</td><td class=\"num\">{}</td><td class=\"num\">{:.1f}</td></tr>",
                                      ts(p.start.InLocal()), ts(p.end.InLocal()), nameOf(p.stream), p.artist, p.title,
                                      p.atStart, p.peak, p.performances, static_cast<double>(p.listenerSeconds) / 3600);
            }
            if (!plays.empty()) {
                EXPECT_NE(page.find(newest), std::string::npos) << newest;
            }
        }

        // The plays and the listener log.
        EXPECT_EQ(get("/export/plays.csv", q), playsCSV(plays));
        {
            sonarik::testing::JSON doc(get("/api/v1/plays", q));
            using sonarik::testing::number;
            using sonarik::testing::text;
            // Plays and top songs are gathered as four texts, so a failure shows whole lists and a
            // missing or extra entry is easy to spot.
            std::string got, want, gotTop, wantTop;
            for (auto p : doc.root["plays"].get_array())
                got += playText(text(p["start"]), text(p["end"]), text(p["stream_id"]), text(p["artist"]),
                                text(p["title"]), number(p["listeners_at_start"]), number(p["peak_listeners"]),
                                number(p["listener_seconds"]), number(p["performances"]));
            for (const plain::Play& p : plays)
                want += playText(FormatRFC3339(p.start), FormatRFC3339(p.end), p.stream, p.artist, p.title, p.atStart,
                                 p.peak, p.listenerSeconds, p.performances);
            EXPECT_EQ(got, want);
            for (auto s : doc.root["top"].get_array())
                gotTop += songText(text(s["artist"]), text(s["title"]), number(s["plays"]), number(s["listener_seconds"]),
                                   number(s["performances"]));
            for (const plain::Song& s : top) wantTop += songText(s.artist, s.title, s.plays, s.listenerSeconds, s.performances);
            EXPECT_EQ(gotTop, wantTop);
        }
        // Takes every session of the period with its full length, and listenerLog itself drops
        // those under the minimum.
        EXPECT_EQ(get("/export/listener-log.csv", q), listenerLog(sessions, minSec_));
    }

    // The first member, so the zone is set before the others are built and stays in force until
    // they are gone. Local dates decide which day file a line belongs to.
    sonarik::testing::ScopedTZ tz_{"Europe/Berlin"};
    // The folder, the store on it and the server on the store stand in this order because members
    // are destroyed in reverse: the server goes before the store it refers to, and the store
    // before its folder.
    std::unique_ptr<sonarik::testing::TempDir> dir_;
    std::unique_ptr<Store> store_;
    std::unique_ptr<Server> server_;
    std::unique_ptr<History> history_;
    plain::History files_;
    std::vector<Session> all_;  // every session of the files, then the open ones
    int64_t minSec_ = 0;
    Instant now_;
};

// Each of these aims at an edge that a random period would seldom hit. Several depend on the
// sessions planted by writeSessions and on the dates there, so they have to be changed together.
const char* const kQueries[] = {
    "from=2024-10-25&to=2024-10-25",
    "from=2024-10-27&to=2024-10-27",  // the day the clocks go back: 25 hours
    kWholeHistory,
    "from=2024-10-25&to=2024-10-28&unique=on",
    "from=2024-10-26T13:17&to=2024-10-27T09:05&stream=s1",
    "from=2024-10-25T13:17&to=2024-10-26T19:05&stream=old&unique=on",  // a deleted stream
    "from=2024-10-26T02:00&to=2024-10-26T03:30&stream=s2",              // inside one long session
    "from=2024-10-26T10:00&to=2024-10-26T11:00&stream=s1",              // sessions that only touch its edges
    "period=1d",
    "from=2024-10-24T23:00&to=2024-10-25T01:00",  // a day without a step of its own
    "from=2024-10-27T02:30&to=2024-10-27T03:10",  // from the first of the two 02:30s
};

TEST_F(FiguresDifferential, EveryFigureOfRandomHistoriesIsThatOfThePlainComputation) {
    // The minimum lengths go with the seeds: 60 s, none at all and 120 s. Short sessions are
    // therefore dropped at two different limits and once not at all.
    for (const auto& [seed, minSec] : {std::pair<uint32_t, int64_t>{1, 60}, {2, 0}, {3, 120}}) {
        SCOPED_TRACE(fmt::format("seed {} minimum {} s", seed, minSec));
        build(seed, minSec);
        for (const char* q : kQueries) compare(q);
        // These periods are drawn from the history's generator after it was written, so they too
        // are the same in each run of a seed.
        for (int k = 0; k < 2; ++k) compare(randomQuery());
        // Done for the last seed, after its other queries, because it moves the clock that they
        // depend on.
        if (seed == 3) {
            // Today's file is now a closed day's, read from its index.
            nextNight();
            for (const char* q : {kWholeHistory, "period=1d", "from=2024-10-28T09:13&to=2024-10-28T14:55&unique=on"})
                compare(q);
        }
        // A reversed period has no figures anywhere.
        for (const char* route : {"/export/sessions.csv", "/export/report.csv", "/export/plays.csv",
                                  "/export/listener-log.csv", "/api/v1/stats", "/api/v1/report", "/api/v1/plays"}) {
            // The request is built by hand because serve expects status 200. The end lies before
            // the start, and each of these routes has to answer 400 rather than an empty result.
            Request r = testing::query("from=2024-10-27&to=2024-10-25");
            r.method = "GET";
            r.path = route;
            r.headers.emplace("Host", "127.0.0.1");
            Response w;
            server_->ServeHTTP(w, r);
            EXPECT_EQ(w.status, 400) << route;
        }
    }
}

}  // namespace
}  // namespace sonarik::web
