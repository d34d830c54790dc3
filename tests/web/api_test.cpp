// The JSON API over real HTTP against the pages it mirrors: for the same
// store and the same query, every route answers the figures the page shows;
// every path of the OpenAPI document answers with the members its schema
// requires; errors are JSON with a fitting status.
#include <map>
#include <regex>
#include <set>

#include <gtest/gtest.h>
#include <simdjson.h>

#include "web/csv.h"
#include "web/front_fixture.h"
#include "web/json_answer.h"
#include "web/funcs.h"
#include "web/history.h"

namespace sonarik::web {
namespace {

using sonarik::testing::TempDir;
using namespace sonarik::testing;

// Drives the web front over a temporary data directory and checks one view of the data against
// another. HTML is cut up with regular expressions and JSON is read into the same struct, Card or
// Figures, so a single comparison covers a page and the stream operators print both sides when it
// fails; JSON rows are rewritten as CSV to be set against the export. ApiFront supplies the store,
// a clock that stands still and two sources of sessions, writeHistory for recorded ones and poll
// for open ones. Tests that need both write the history first.
bool flag(simdjson::dom::element e) {
    bool b;
    // On a value that is not a boolean, get returns a nonzero error code and leaves b unset, so
    // the answer is false.
    return e.get_bool().get(b) ? false : b;
}

// Every match of re in text; they point into text, which must outlive them.
std::vector<std::smatch> allMatches(const std::string& text, const std::regex& re) {
    std::vector<std::smatch> out;
    // The iterator points at re, but the matches it yields do not, so callers may pass a temporary
    // regex.
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
        out.push_back(*it);
    return out;
}

// Splits at newlines without keeping them. A final newline adds no empty line, while blank lines
// inside count: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> out;
    for (size_t at = 0; at < text.size();) {
        size_t nl = text.find('\n', at);
        // A last line without a newline still counts; at then passes the end and the loop stops.
        if (nl == std::string::npos) nl = text.size();
        out.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return out;
}

// Where two texts of lines part: the first line that differs, with its number.
std::string firstDifference(const std::vector<std::string>& got, const std::vector<std::string>& want) {
    for (size_t i = 0; i < std::max(got.size(), want.size()); ++i) {
        const std::string g = i < got.size() ? got[i] : "(none)", w = i < want.size() ? want[i] : "(none)";
        if (g != w) return "line " + std::to_string(i + 1) + " of " + std::to_string(want.size()) + ":\n got  " + g + "\n want " + w;
    }
    // Empty means equal, which is what the callers compare with.
    return "";
}

// What the page escaped, as text.
std::string unescaped(std::string s) {
    // The ampersand must come last. "&amp;lt;" stands for the text "&lt;"; were it replaced first,
    // the pass for "&lt;" would turn the result into "<".
    static const std::pair<std::string_view, std::string_view> kEntities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&#34;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
    for (const auto& [entity, plain] : kEntities)
        for (size_t at; (at = s.find(entity)) != std::string::npos;) s.replace(at, entity.size(), plain);
    return s;
}

// Three streams in the primary station: two enabled, whose ids the tests use, and one switched off
// that is found by its name.
class ApiFront : public ::testing::Test {
protected:
    ApiFront() : front_(dir_.path(), &geo_) {
        // Cut to a whole second, so that times formatted from now_ can be compared as text with
        // those in the answers.
        now_ = Instant::LocalFromUnix(Instant::Now().UnixSeconds());
        // The lambda holds its own copy, so all requests of a test see the same moment, and a
        // later change to now_ would not reach the front.
        front_.server().SetClock([t = now_] { return t; });
        main_ = addStream("Main", true);
        second_ = addStream("Second", true);
        addStream("Switched off", false);
    }

    std::string addStream(std::string name, bool enabled) {
        Stream s;
        s.StationID = front_.store().PrimaryStation().ID;
        s.Name = std::move(name);
        s.Type = "icecast";
        // The host, port, mount and password are also the strings that the streams test searches
        // for in the answer; change them in both places.
        s.Host = "radio.example";
        s.Port = 8000;
        s.Mount = "/live";
        s.AdminPass = "admin secret";
        s.Enabled = enabled;
        // The id comes from the stream that the store hands back, not from the one passed in.
        return front_.store().SaveStream(s).first.ID;
    }

    // Feeds the store one poll result taken at now_. Peak and bitrate are the same for an offline
    // stream, so its card has figures to compare as well.
    void poll(const std::string& id, bool online, std::vector<Listener> listeners, std::string song) {
        Sample s;
        s.StreamID = id;
        s.Time = now_;
        s.Online = online;
        // Counted here because the vector is moved away in the call to Ingest below.
        s.Listeners = static_cast<int64_t>(listeners.size());
        s.Peak = 12;
        s.Bitrate = 128;
        s.Song = std::move(song);
        if (!online) s.Err = "connect: Connection refused";
        front_.store().Ingest(id, s, std::move(listeners), nullptr);
    }

    static Listener listener(std::string ip, std::string agent, std::string country) {
        Listener l;
        // The key is built before ip is moved into the listener; the other way round it could lose
        // the address.
        l.Key = ip + ":1";
        l.IP = std::move(ip);
        l.Agent = std::move(agent);
        // Connected for a minute, so a poll at now_ opens a session that started at now_ minus 60
        // seconds.
        l.Connected = 60;
        l.Country = std::move(country);
        return l;
    }

    // Five hours of recorded history on the two enabled streams.
    void writeHistory() {
        HistoryPlan plan;
        plan.streamIDs = {main_, second_};
        // The plan covers now_ minus 6 hours to now_ minus 1 hour, so it ends well before the
        // sessions that poll opens.
        plan.from = now_.AddSeconds(-6 * 3600);
        plan.seconds = 5 * 3600;
        plan.sessionsPerDay = 2400;
        WriteHistory(dir_.path(), plan);
    }

    // Fetches a path and returns its body. A failed request gives an empty string and a wrong
    // status still gives the body; both are recorded as failures, but the test goes on.
    std::string body(const std::string& path, int want = 200) {
        auto res = front_.get(path);
        EXPECT_TRUE(res) << path;
        if (!res) return "";
        EXPECT_EQ(res->status, want) << path << ": " << res->body;
        return res->body;
    }

    // The order matters: front_ is built from dir_ and geo_, so they are declared before it and
    // destroyed after it.
    SandboxHome home_;
    TempDir dir_;
    FakeGeo geo_;
    LiveFront front_;
    Instant now_;
    std::string main_, second_;
};

// The cards of the dashboard as the page shows them.
struct Card {
    std::string name;
    bool online = false;
    int64_t listeners = 0, peak = 0, bitrate = 0, active = 0;
    std::string song;
    bool stale = false;
    // Compares all the fields, so a new one must be filled from both the page and the API.
    bool operator==(const Card&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Card& c) {
    return os << c.name << (c.online ? " online " : " offline ") << c.listeners << "/" << c.peak << "/" << c.bitrate
              << "/" << c.active << " " << c.song << (c.stale ? " stale" : "");
}

// Reads the cards in page order. One whose markup does not fit the pattern is passed over without
// an error, so callers must check how many came back.
std::vector<Card> dashboardCards(const std::string& page) {
    static const std::regex card(
        R"re(<div class="card( stale)?">\s*<h3><span>([^<]*)</span><span class="badges">[^\n]*?<span class="badge (on|off)">[\s\S]*?<div class="big">(\d+)</div>\s*)re"
        R"re(<div class="kv"><span>Peak</span><b>(\d+)</b></div>\s*<div class="kv"><span>Bitrate</span><b>(\d+) kbps</b></div>\s*)re"
        R"re(<div class="kv"><span>Active sessions</span><b>(\d+)</b></div>\s*<div class="kv"><span>Now playing</span><b>([^<]*)</b>)re");
    std::vector<Card> out;
    // The groups are stale, name, on or off, listeners, peak, bitrate, active sessions and song.
    // The page's dash for no song becomes an empty string, as in the JSON, and stale depends only
    // on whether its optional group matched.
    for (const std::smatch& m : allMatches(page, card))
        out.push_back({m[2], m[3] == "on", std::stoll(m[4]), std::stoll(m[5]), std::stoll(m[6]), std::stoll(m[7]),
                       m[8] == "—" ? "" : std::string(m[8]), m[1].matched});
    return out;
}

TEST_F(ApiFront, LiveAnswersWhatTheDashboardShows) {
    // Set after the front was built: the front reads it through the pointer it was given, and
    // geo_loaded below must follow it.
    geo_.loaded = true;
    // With the stream that is switched off, this gives a card for each state: online, offline and
    // never polled.
    poll(main_, true, {listener("10.0.0.2", "VLC/3.0", "DE"), listener("10.0.0.3", "Lavf/58", "FR")}, "Artist - Song");
    poll(second_, false, {}, "");
    const std::string page = body("/");
    JSON live(body("/api/v1/live"));

    std::vector<Card> fromAPI;
    for (simdjson::dom::element s : live.root["streams"].get_array()) {
        fromAPI.push_back({text(s["name"]), flag(s["online"]), number(s["listeners"]), number(s["peak"]), number(s["bitrate"]),
                           number(s["active_sessions"]), text(s["song"]), flag(s["stale"])});
        EXPECT_EQ(text(s["station_name"]), front_.store().PrimaryStation().Name);
        EXPECT_EQ(flag(s["enabled"]), text(s["name"]) != "Switched off");
    }
    const std::vector<Card> shown = dashboardCards(page);
    // Checked before the comparison, so that a change of markup shows as unread cards and prints
    // the page.
    ASSERT_EQ(shown.size(), 3u) << page;
    EXPECT_EQ(fromAPI, shown);

    std::smatch m;
    ASSERT_TRUE(std::regex_search(page, m, std::regex(R"(station · (\d+)/(\d+) streams online)")));
    const simdjson::dom::element station = live.root["station"];
    EXPECT_EQ(number(station["online"]), std::stoll(m[1]));
    EXPECT_EQ(number(station["streams"]), std::stoll(m[2]));
    ASSERT_TRUE(std::regex_search(page, m, std::regex(R"re(<span class="n">(\d+)</span><span class="l">total listeners now)re")));
    EXPECT_EQ(number(live.root["listeners"]), std::stoll(m[1]));
    // A fixed figure beside the comparisons: two listeners on Main and none on the others. Page
    // and API could otherwise agree on a wrong sum.
    EXPECT_EQ(number(station["listeners"]), 2);
    EXPECT_EQ(text(station["name"]), front_.store().PrimaryStation().Name);
    EXPECT_TRUE(flag(live.root["geo_loaded"]));

    // A stream never polled since start has no poll time; a polled one has the poll's.
    for (simdjson::dom::element s : live.root["streams"].get_array()) {
        if (text(s["name"]) == "Switched off") EXPECT_TRUE(s["polled_at"].is_null());
        else EXPECT_EQ(text(s["polled_at"]), FormatRFC3339(now_));
    }
}

TEST_F(ApiFront, StreamsAreThoseThePagesOfferWithoutServerOrCredentials) {
    // The raw text is kept beside the parsed form, because the search for hidden values at the end
    // has to cover member names and nested values too.
    const std::string answer = body("/api/v1/streams");
    JSON streams(answer);
    std::vector<std::pair<std::string, std::string>> fromAPI;
    for (simdjson::dom::element s : streams.root["streams"].get_array())
        fromAPI.emplace_back(text(s["id"]), text(s["name"]));
    // The statistics page's stream selection: "All", then one option per stream.
    std::vector<std::pair<std::string, std::string>> offered;
    const std::string page = body("/sessions");
    // The pattern wants at least one character in value, which leaves out the "All" option with
    // its empty one.
    for (const std::smatch& m : allMatches(page, std::regex(R"re(<option value="([^"]+)">([^<]*)</option>)re")))
        offered.emplace_back(m[1], m[2]);
    EXPECT_EQ(fromAPI, offered);
    // Three, so the stream that is switched off is offered as well.
    ASSERT_EQ(fromAPI.size(), 3u);
    for (const char* hidden : {"radio.example", "admin secret", "/live", "8000", "admin_user"})
        EXPECT_FALSE(Contains(answer, hidden)) << hidden << " in " << answer;
}

// The schema a "$ref" names, or the schema itself.
simdjson::dom::element resolved(simdjson::dom::element doc, simdjson::dom::element schema) {
    std::string_view ref;
    // get returns an error when there is no "$ref", which means the schema is written in place.
    if (schema["$ref"].get_string().get(ref)) return schema;
    const std::string_view prefix = "#/components/schemas/";
    EXPECT_TRUE(ref.starts_with(prefix)) << ref;
    // What follows the prefix is the schema's name. Only one step is taken: a reference to a
    // further reference is not followed.
    return doc["components"]["schemas"][ref.substr(prefix.size())];
}

// The object's members are those the schema requires, and no undocumented ones.
void expectMatches(simdjson::dom::element doc, simdjson::dom::element schema, simdjson::dom::element value,
                   const std::string& what) {
    // Only the names of the top-level members are compared, not their types or what nested objects
    // hold. A schema without a required list makes the loop below throw, which fails the test.
    schema = resolved(doc, schema);
    const std::set<std::string> members = membersOf(value);
    for (simdjson::dom::element req : schema["required"].get_array())
        EXPECT_TRUE(members.count(text(req))) << what << " lacks the required " << text(req);
    const std::set<std::string> documented = membersOf(schema["properties"]);
    for (const std::string& m : members) EXPECT_TRUE(documented.count(m)) << what << " has the undocumented " << m;
}

TEST_F(ApiFront, EveryDocumentedPathAnswersWithTheMembersItsSchemaRequires) {
    // Recorded and open sessions together give the line-by-line routes rows to check.
    writeHistory();
    poll(main_, true, {listener("10.0.0.2", "VLC/3.0", "DE")}, "Song");
    JSON doc(body("/api/v1/openapi.json"));
    EXPECT_EQ(text(doc.root["servers"].at(0)["url"]), "/api/v1");
    size_t checked = 0;
    for (auto [path, item] : doc.root["paths"].get_object()) {
        // Documented paths are relative to the server URL checked above. They are requested
        // without a query, so a path that needs a parameter would fail here.
        const std::string url = "/api/v1" + std::string(path);
        auto res = front_.get(url);
        ASSERT_TRUE(res) << url;
        EXPECT_EQ(res->status, 200) << url << ": " << res->body;
        simdjson::dom::object content;
        // get returns an error code, so false means that the path documents content for a 200.
        ASSERT_FALSE(item["get"]["responses"]["200"]["content"].get_object().get(content)) << url;
        for (auto [type, media] : content) {
            // Each documented type is compared with the one header received, so a path can list
            // only a single type for its 200.
            EXPECT_EQ(res->get_header_value("Content-Type"), std::string(type)) << url;
            if (type == "application/json") {
                JSON answer(res->body);
                expectMatches(doc.root, media["schema"], answer.root, url);
            }
            if (type == "application/x-ndjson") {
                const std::vector<std::string> lines = linesOf(res->body);
                EXPECT_FALSE(lines.empty()) << url << ": no line to check";
                for (const std::string& line : lines) {
                    // For this type the schema describes one line, not the whole body.
                    JSON row(line);
                    expectMatches(doc.root, media["schema"], row.root, url);
                }
            }
        }
        ++checked;
    }
    // Keeps the test from passing on a document with few paths or none.
    EXPECT_GE(checked, 5u);
}

// The figures of the statistics page as it shows them.
struct Figures {
    // Stays -1 when the page shows no count, which sets an unread page apart from one that shows
    // 0.
    int64_t count = -1;
    std::string avg;
    std::vector<std::pair<std::string, int64_t>> countries, players, buckets;
    bool operator==(const Figures&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Figures& f) {
    os << f.count << " sessions, avg " << f.avg;
    for (const auto* list : {&f.countries, &f.players, &f.buckets}) {
        os << " |";
        for (const auto& [label, n] : *list) os << " " << label << "=" << n;
    }
    return os;
}

// Reads what it can find and reports no errors; what is missing keeps its default and shows up in
// the comparison.
Figures pageFigures(const std::string& page) {
    Figures f;
    std::smatch m;
    // The label depends on the unique setting, so both wordings are accepted.
    if (std::regex_search(page, m, std::regex(R"re(<span class="n">(\d+)</span><span class="l">(sessions|unique listeners)</span>)re")))
        f.count = std::stoll(m[1]);
    if (std::regex_search(page, m, std::regex(R"re(<span class="n">([^<]*)</span><span class="l">avg listening)re")))
        f.avg = m[1];
    // The three tables in page order: countries, players, listening times.
    std::vector<std::string> tables;
    // Cuts the page at each table's opening tag. A piece runs to the next such tag, the last one
    // to the end of the page.
    for (size_t at = page.find("<table class=\"hl\">"); at != std::string::npos;) {
        size_t next = page.find("<table class=\"hl\">", at + 1);
        tables.push_back(page.substr(at, next == std::string::npos ? next : next - at));
        at = next;
    }
    // The tables are told apart only by position, so with any other number the lists stay empty.
    if (tables.size() != 3) return f;
    // Country rows begin with a flag cell, which the other two tables do not have.
    static const std::regex country(R"re(<tr><td class="flag">[^\n]*?</td><td>([^<]*)</td><td class="num">(\d+)</td></tr>)re");
    static const std::regex labelled(R"re(<tr><td>([^<]*)</td><td class="num">(\d+)</td></tr>)re");
    for (const std::smatch& r : allMatches(tables[0], country)) f.countries.emplace_back(unescaped(r[1]), std::stoll(r[2]));
    for (const std::smatch& r : allMatches(tables[1], labelled)) f.players.emplace_back(unescaped(r[1]), std::stoll(r[2]));
    for (const std::smatch& r : allMatches(tables[2], labelled)) f.buckets.emplace_back(unescaped(r[1]), std::stoll(r[2]));
    return f;
}

Figures apiFigures(simdjson::dom::element stats) {
    Figures f;
    f.count = number(stats["count"]);
    // The seconds go through dur to be compared in the page's wording, so a difference that the
    // wording hides is not seen.
    f.avg = dur(number(stats["avg_sec"]));
    for (simdjson::dom::element c : stats["countries"].get_array()) f.countries.emplace_back(text(c["name"]), number(c["count"]));
    for (simdjson::dom::element p : stats["players"].get_array()) f.players.emplace_back(text(p["label"]), number(p["count"]));
    for (simdjson::dom::element b : stats["buckets"].get_array()) f.buckets.emplace_back(text(b["label"]), number(b["count"]));
    return f;
}

// Queries both routes take, over history, live sessions and a custom period.
std::vector<std::string> statsQueries(const Instant& now, const std::string& stream) {
    const std::string yesterday = DateText(now.AddSeconds(-86400).Civil()), today = DateText(now.Civil());
    // The last query names a stream that does not exist: both routes must still answer 200 and
    // agree.
    return {"",
            "period=1d",
            "period=1w&unique=on",
            "unique=on",
            "stream=" + stream,
            "stream=" + stream + "&unique=on",
            "from=" + yesterday + "&to=" + today,
            "from=" + yesterday + "T23:00&to=" + today + "T23:59",
            "period=all",
            "stream=unknown"};
}

TEST_F(ApiFront, StatsAnswerWhatTheStatisticsPageShows) {
    writeHistory();
    poll(main_, true, {listener("10.0.0.2", "VLC/3.0", "DE"), listener("10.0.0.3", "Lavf/58", "FR")}, "Song");
    for (const std::string& q : statsQueries(now_, main_)) {
        const Figures shown = pageFigures(body("/sessions?" + q));
        JSON stats(body("/api/v1/stats?" + q));
        EXPECT_EQ(apiFigures(stats.root), shown) << q;
        // Five listening times are expected even where no session matches, so any other number
        // means the tables were not found.
        EXPECT_EQ(shown.buckets.size(), 5u) << q << ": the page was read";
        EXPECT_EQ(flag(stats.root["unique"]), Contains(q, "unique=on")) << q;
    }
    JSON stats(body("/api/v1/stats?period=1w"));
    // A floor, so that the comparisons above cannot all have been between empty figures.
    EXPECT_GT(number(stats.root["count"]), 100) << "the history counts";
    EXPECT_EQ(text(stats.root["period"]), "1w");
    EXPECT_EQ(text(stats.root["to"]), FormatRFC3339(now_));
    // With the clock standing still the bounds are exact: 1w reaches back 7 times 86400, or 604800
    // seconds, from now_.
    EXPECT_EQ(text(stats.root["from"]), FormatRFC3339(now_.AddSeconds(-7 * 86400)));
}

// The rows of the session list as the CSV export writes them.
std::string asExport(const std::string& ndjson) {
    // Drops the fraction of a second and keeps the offset, as the export does: 12:00:00.75+02:00
    // becomes 12:00:00+02:00. A zero time becomes an empty field.
    auto csvTime = [](const std::string& text) {
        auto t = ParseRFC3339(text);
        EXPECT_TRUE(t) << text;
        return !t || t->IsZero() ? "" : FormatRFC3339(Instant::FromUnix(t->UnixSeconds(), 0, t->OffsetSeconds()));
    };
    std::string out;
    // The header is part of the comparison. The column called state is filled from the JSON member
    // region.
    AppendCSVRecord(out, {"stream_id", "ip", "country", "country_name", "state", "city", "agent", "start", "end",
                          "duration_sec"});
    for (const std::string& line : linesOf(ndjson)) {
        JSON row(line);
        simdjson::dom::element r = row.root;
        AppendCSVRecord(out, {text(r["stream_id"]), text(r["ip"]), text(r["country"]), text(r["country_name"]),
                              text(r["region"]), text(r["city"]), text(r["agent"]), csvTime(text(r["start"])),
                              csvTime(text(r["end"])), std::to_string(number(r["duration_sec"]))});
    }
    return out;
}

TEST_F(ApiFront, SessionsAreTheRowsOfTheExportInItsOrder) {
    writeHistory();
    for (const std::string& q : statsQueries(now_, main_)) {
        auto res = front_.get("/api/v1/sessions?" + q);
        ASSERT_TRUE(res) << q;
        EXPECT_EQ(res->status, 200) << q;
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/x-ndjson") << q;
        // Comparing by lines names the first row that differs instead of printing two whole
        // exports.
        EXPECT_EQ(firstDifference(linesOf(asExport(res->body)), linesOf(body("/export/sessions.csv?" + q))), "") << q;
    }

    // An open session comes last (it started last), ending at the moment of the request.
    poll(main_, true, {listener("10.0.0.2", "VLC/3.0", "DE")}, "Song");
    const std::vector<std::string> rows = linesOf(body("/api/v1/sessions"));
    ASSERT_FALSE(rows.empty());
    JSON open(rows.back());
    EXPECT_EQ(text(open.root["ip"]), "10.0.0.2");
    // The 60 seconds are the Connected time that listener sets.
    EXPECT_EQ(text(open.root["start"]), FormatRFC3339(now_.AddSeconds(-60)));
    EXPECT_GE(*ParseRFC3339(text(open.root["end"])), now_);
}

TEST_F(ApiFront, PagesFollowingTheCursorMakeTheWholeList) {
    writeHistory();
    // Five sessions that start at the same moment, to be split across pages.
    const Instant shared = Instant::LocalFromUnix(now_.UnixSeconds() / 60 * 60 - 2 * 3600 + 30);
    std::string lines;
    for (int i = 0; i < 5; ++i) {
        Session s;
        s.StreamID = main_;
        s.IP = "192.0.2." + std::to_string(i + 1);
        s.Start = shared;
        s.End = s.LastSeen = shared.AddSeconds(100 + i);
        s.DurationSec = 100 + i;
        lines += ToJSONLine(s) + "\n";
    }
    // Appended, to keep any history already in that day's file. The day is that of the latest end,
    // 104 seconds after the start.
    ASSERT_TRUE(AppendFile(dir_.path() + "/sessions/" + DateText(shared.AddSeconds(104).Civil()) + ".ndjson", lines));

    // Writes a time as the from and to parameters take it, without the seconds.
    auto minute = [](const Instant& t) {
        const CivilTime c = t.Civil();
        char buf[32];
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d", c.year, c.month, c.day, c.hour, c.minute);
        return std::string(buf);
    };
    const std::string yesterday = DateText(now_.AddSeconds(-86400).Civil()), today = DateText(now_.Civil());
    struct Case {
        std::string query;
        size_t limit;
    };
    // The shared start is 30 seconds into a minute, so the last case asks for the minute around
    // it: for 13:42:30, from 13:42 to 13:43. A limit of 2 cannot hold the five rows on one page.
    const Case cases[] = {
        {"from=" + yesterday + "&to=" + today, 97},
        {"from=" + yesterday + "&to=" + today + "&unique=on", 97},
        {"from=" + minute(shared) + "&to=" + minute(shared.AddSeconds(60)), 2},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> whole = linesOf(body("/api/v1/sessions?" + c.query));
        // Ensures at least four pages: with a limit of 97 there must be more than 291 rows.
        ASSERT_GT(whole.size(), 3 * c.limit) << c.query;
        std::vector<std::string> paged;
        std::string after;
        // The bound ends the walk if a cursor fails to advance; the repeated rows then show in the
        // comparison.
        for (int pages = 0; pages < 100; ++pages) {
            std::string url = "/api/v1/sessions?" + c.query + "&limit=" + std::to_string(c.limit);
            if (!after.empty()) url += "&after=" + EncodeQueryComponent(after);
            const std::vector<std::string> page = linesOf(body(url));
            ASSERT_LE(page.size(), c.limit) << url;
            paged.insert(paged.end(), page.begin(), page.end());
            // A short page is the last. If the rows fill the pages exactly, one more request
            // brings an empty page, and the loop must stop before back() is called on it.
            if (page.size() < c.limit) break;
            JSON last(page.back());
            after = text(last.root["cursor"]);
        }
        // Lines include their cursors, so a row must get the same place whether or not its page
        // begins in the middle of a shared start.
        EXPECT_EQ(firstDifference(paged, whole), "") << c.query;
    }
}

TEST_F(ApiFront, QueriesThePageWouldMisreadAre400) {
    const char* bad[] = {"period=2d",   "from=yesterday",      "to=2024-13-01",      "from=2024-05-03&to=2024-05-01",
                         "unique=yes",  "perod=1d",           "limit=0",            "limit=ten",
                         "after=xyz",   "after=12"};
    for (const char* q : bad) {
        // Only the session list takes limit and after. The statistics route must refuse them as
        // unknown names, whatever their value.
        const bool paging = Contains(q, "limit") || Contains(q, "after");
        for (const char* route : {"/api/v1/sessions?", "/api/v1/stats?"}) {
            auto res = front_.get(std::string(route) + q);
            ASSERT_TRUE(res) << q;
            const bool statsRoute = Contains(route, "stats");
            EXPECT_EQ(res->status, 400) << route << q;
            JSON err(res->body);
            const std::string message = text(err.root["error"]);
            EXPECT_FALSE(message.empty()) << route << q;
            if (paging && statsRoute) {
                EXPECT_TRUE(Contains(message, "unknown query parameter")) << message;
            }
        }
    }
    EXPECT_EQ(front_.get("/api/v1/stats?period=1w&from=garbage")->status, 200) << "a preset ignores from and to";
}

TEST_F(ApiFront, ErrorsAreJSONWithAFittingStatus) {
    struct Case {
        const char* method;
        const char* path;
        int want;
    };
    // An unknown path is 404, including another version and the bare prefix; a known path with a
    // method it does not take is 405.
    const Case cases[] = {
        {"GET", "/api/v1/nothing", 404},
        {"GET", "/api/v2/live", 404},
        {"GET", "/api/", 404},
        {"POST", "/api/v1/live", 405},
        {"DELETE", "/api/v1/streams", 405},
    };
    for (const Case& c : cases) {
        // Built by hand because the method varies from case to case.
        httplib::Request req;
        req.method = c.method;
        req.path = c.path;
        auto res = front_.client().send(req);
        ASSERT_TRUE(res) << c.path;
        EXPECT_EQ(res->status, c.want) << c.method << " " << c.path;
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/json") << c.path;
        JSON err(res->body);
        // The set must be equal, so an error carries this one member and nothing else.
        EXPECT_EQ(membersOf(err.root), std::set<std::string>{"error"}) << res->body;
        EXPECT_FALSE(text(err.root["error"]).empty()) << c.path;
        if (c.want == 405) {
            EXPECT_EQ(res->get_header_value("Allow"), "GET, HEAD");
        }
    }
    EXPECT_EQ(front_.get("/api/v1/live/")->status, 404) << "paths match exactly";
    EXPECT_EQ(front_.get("/apix")->body, "404 page not found\n") << "outside /api/ the pages' answer stays";
}

}  // namespace
}  // namespace sonarik::web
