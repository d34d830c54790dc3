// The JSON API over real HTTP against the pages it mirrors: for the same
// store and the same query, every route answers the figures the page shows;
// every path of the OpenAPI document answers with the members its schema
// requires; errors are JSON with a fitting status.
#include <map>
#include <regex>
#include <set>

#include <gtest/gtest.h>
#include <simdjson.h>

#include "web/front_fixture.h"
#include "web/history.h"

namespace sonarik::web {
namespace {

using sonarik::testing::TempDir;
using namespace sonarik::testing;

// A parsed JSON answer that owns its parser.
struct JSON {
    simdjson::dom::parser parser;
    simdjson::dom::element root;

    explicit JSON(const std::string& text) {
        auto err = parser.parse(text).get(root);
        EXPECT_FALSE(err) << simdjson::error_message(err) << ": " << text;
    }
};

std::set<std::string> membersOf(simdjson::dom::element e) {
    std::set<std::string> out;
    simdjson::dom::object obj;
    if (e.get_object().get(obj)) return out;
    for (auto [key, _] : obj) out.emplace(key);
    return out;
}

std::string text(simdjson::dom::element e) {
    std::string_view s;
    return e.get_string().get(s) ? "" : std::string(s);
}

int64_t number(simdjson::dom::element e) {
    int64_t n;
    return e.get_int64().get(n) ? -1 : n;
}

bool flag(simdjson::dom::element e) {
    bool b;
    return e.get_bool().get(b) ? false : b;
}

// Every match of re in text; they point into text, which must outlive them.
std::vector<std::smatch> allMatches(const std::string& text, const std::regex& re) {
    std::vector<std::smatch> out;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
        out.push_back(*it);
    return out;
}

class ApiFront : public ::testing::Test {
protected:
    ApiFront() : front_(dir_.path(), &geo_) {
        now_ = Instant::LocalFromUnix(Instant::Now().UnixSeconds());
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
        s.Host = "radio.example";
        s.Port = 8000;
        s.Mount = "/live";
        s.AdminPass = "admin secret";
        s.Enabled = enabled;
        return front_.store().SaveStream(s).first.ID;
    }

    void poll(const std::string& id, bool online, std::vector<Listener> listeners, std::string song) {
        Sample s;
        s.StreamID = id;
        s.Time = now_;
        s.Online = online;
        s.Listeners = static_cast<int64_t>(listeners.size());
        s.Peak = 12;
        s.Bitrate = 128;
        s.Song = std::move(song);
        if (!online) s.Err = "connect: Connection refused";
        front_.store().Ingest(id, s, std::move(listeners), nullptr);
    }

    static Listener listener(std::string ip, std::string agent, std::string country) {
        Listener l;
        l.Key = ip + ":1";
        l.IP = std::move(ip);
        l.Agent = std::move(agent);
        l.Connected = 60;
        l.Country = std::move(country);
        return l;
    }

    // Five hours of recorded history on the two enabled streams.
    void writeHistory() {
        HistoryPlan plan;
        plan.streamIDs = {main_, second_};
        plan.from = now_.AddSeconds(-6 * 3600);
        plan.seconds = 5 * 3600;
        plan.sessionsPerDay = 2400;
        WriteHistory(dir_.path(), plan);
    }

    std::string body(const std::string& path, int want = 200) {
        auto res = front_.get(path);
        EXPECT_TRUE(res) << path;
        if (!res) return "";
        EXPECT_EQ(res->status, want) << path << ": " << res->body;
        return res->body;
    }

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
    bool operator==(const Card&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Card& c) {
    return os << c.name << (c.online ? " online " : " offline ") << c.listeners << "/" << c.peak << "/" << c.bitrate
              << "/" << c.active << " " << c.song;
}

std::vector<Card> dashboardCards(const std::string& page) {
    static const std::regex card(
        R"re(<div class="card[^"]*">\s*<h3><span>([^<]*)</span><span class="badge (on|off)">[\s\S]*?<div class="big">(\d+)</div>\s*)re"
        R"re(<div class="kv"><span>Peak</span><b>(\d+)</b></div>\s*<div class="kv"><span>Bitrate</span><b>(\d+) kbps</b></div>\s*)re"
        R"re(<div class="kv"><span>Active sessions</span><b>(\d+)</b></div>\s*<div class="kv"><span>Now playing</span><b>([^<]*)</b>)re");
    std::vector<Card> out;
    for (const std::smatch& m : allMatches(page, card))
        out.push_back({m[1], m[2] == "on", std::stoll(m[3]), std::stoll(m[4]), std::stoll(m[5]), std::stoll(m[6]),
                       m[7] == "—" ? "" : std::string(m[7])});
    return out;
}

TEST_F(ApiFront, LiveAnswersWhatTheDashboardShows) {
    geo_.loaded = true;
    poll(main_, true, {listener("10.0.0.2", "VLC/3.0", "DE"), listener("10.0.0.3", "Lavf/58", "FR")}, "Artist - Song");
    poll(second_, false, {}, "");
    const std::string page = body("/");
    JSON live(body("/api/v1/live"));

    std::vector<Card> fromAPI;
    for (simdjson::dom::element s : live.root["streams"].get_array()) {
        fromAPI.push_back({text(s["name"]), flag(s["online"]), number(s["listeners"]), number(s["peak"]), number(s["bitrate"]),
                           number(s["active_sessions"]), text(s["song"])});
        EXPECT_EQ(text(s["station_name"]), front_.store().PrimaryStation().Name);
        EXPECT_EQ(flag(s["enabled"]), text(s["name"]) != "Switched off");
    }
    const std::vector<Card> shown = dashboardCards(page);
    ASSERT_EQ(shown.size(), 3u) << page;
    EXPECT_EQ(fromAPI, shown);

    std::smatch m;
    ASSERT_TRUE(std::regex_search(page, m, std::regex(R"(station · (\d+)/(\d+) streams online)")));
    const simdjson::dom::element station = live.root["station"];
    EXPECT_EQ(number(station["online"]), std::stoll(m[1]));
    EXPECT_EQ(number(station["streams"]), std::stoll(m[2]));
    ASSERT_TRUE(std::regex_search(page, m, std::regex(R"re(<span class="n">(\d+)</span><span class="l">total listeners now)re")));
    EXPECT_EQ(number(live.root["listeners"]), std::stoll(m[1]));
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
    const std::string answer = body("/api/v1/streams");
    JSON streams(answer);
    std::vector<std::pair<std::string, std::string>> fromAPI;
    for (simdjson::dom::element s : streams.root["streams"].get_array())
        fromAPI.emplace_back(text(s["id"]), text(s["name"]));
    // The statistics page's stream selection: "All", then one option per stream.
    std::vector<std::pair<std::string, std::string>> offered;
    const std::string page = body("/sessions");
    for (const std::smatch& m : allMatches(page, std::regex(R"re(<option value="([^"]+)">([^<]*)</option>)re")))
        offered.emplace_back(m[1], m[2]);
    EXPECT_EQ(fromAPI, offered);
    ASSERT_EQ(fromAPI.size(), 3u);
    for (const char* hidden : {"radio.example", "admin secret", "/live", "8000", "admin_user"})
        EXPECT_FALSE(Contains(answer, hidden)) << hidden << " in " << answer;
}

// The schema a "$ref" names, or the schema itself.
simdjson::dom::element resolved(simdjson::dom::element doc, simdjson::dom::element schema) {
    std::string_view ref;
    if (schema["$ref"].get_string().get(ref)) return schema;
    const std::string_view prefix = "#/components/schemas/";
    EXPECT_TRUE(ref.starts_with(prefix)) << ref;
    return doc["components"]["schemas"][ref.substr(prefix.size())];
}

// The object's members are those the schema requires, and no undocumented ones.
void expectMatches(simdjson::dom::element doc, simdjson::dom::element schema, simdjson::dom::element value,
                   const std::string& what) {
    schema = resolved(doc, schema);
    const std::set<std::string> members = membersOf(value);
    for (simdjson::dom::element req : schema["required"].get_array())
        EXPECT_TRUE(members.count(text(req))) << what << " lacks the required " << text(req);
    const std::set<std::string> documented = membersOf(schema["properties"]);
    for (const std::string& m : members) EXPECT_TRUE(documented.count(m)) << what << " has the undocumented " << m;
}

TEST_F(ApiFront, EveryDocumentedPathAnswersWithTheMembersItsSchemaRequires) {
    writeHistory();
    poll(main_, true, {listener("10.0.0.2", "VLC/3.0", "DE")}, "Song");
    JSON doc(body("/api/v1/openapi.json"));
    EXPECT_EQ(text(doc.root["servers"].at(0)["url"]), "/api/v1");
    size_t checked = 0;
    for (auto [path, item] : doc.root["paths"].get_object()) {
        const std::string url = "/api/v1" + std::string(path);
        auto res = front_.get(url);
        ASSERT_TRUE(res) << url;
        EXPECT_EQ(res->status, 200) << url << ": " << res->body;
        simdjson::dom::object content;
        ASSERT_FALSE(item["get"]["responses"]["200"]["content"].get_object().get(content)) << url;
        for (auto [type, media] : content) {
            EXPECT_EQ(res->get_header_value("Content-Type"), std::string(type)) << url;
            if (type == "application/json") {
                JSON answer(res->body);
                expectMatches(doc.root, media["schema"], answer.root, url);
            }
        }
        ++checked;
    }
    EXPECT_GE(checked, 3u);
}

TEST_F(ApiFront, ErrorsAreJSONWithAFittingStatus) {
    struct Case {
        const char* method;
        const char* path;
        int want;
    };
    const Case cases[] = {
        {"GET", "/api/v1/nothing", 404},
        {"GET", "/api/v2/live", 404},
        {"GET", "/api/", 404},
        {"POST", "/api/v1/live", 405},
        {"DELETE", "/api/v1/streams", 405},
    };
    for (const Case& c : cases) {
        httplib::Request req;
        req.method = c.method;
        req.path = c.path;
        auto res = front_.client().send(req);
        ASSERT_TRUE(res) << c.path;
        EXPECT_EQ(res->status, c.want) << c.method << " " << c.path;
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/json") << c.path;
        JSON err(res->body);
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
