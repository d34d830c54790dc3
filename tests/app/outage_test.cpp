// Outages of a stream's server against the recording: an imitation SHOUTcast
// or Icecast server is polled through the collector and each result ingested
// as the poll loop does, every poll stamped with its time from the table so
// that an hour passes at once; the sessions written and their listening time
// (TLH, the sum of their durations) must be what the listeners really did.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/poll_loop.h"
#include "collect/fake_server.h"
#include "model/json.h"
#include "store/recording_support.h"

namespace sonarik {
namespace {

using namespace testing;

// One connection to the server: its ID there, and when it began (seconds from t0).
struct Connection {
    std::string id;
    int64_t since;
};

enum class Answer {
    Listed,      // the admin pages answer with the listener list
    Down,        // every connection closed without a word
    Refused,     // the admin pages answer 401, nothing stands in
    CountsOnly,  // SHOUTcast: admin 401, the public statistics give the counts alone
};

struct Step {
    int64_t at;  // seconds from t0
    Answer answer;
    std::vector<Connection> here;
};

// The imitation server, playing the step the test sets.
class Imitation {
public:
    explicit Imitation(bool icecast) : icecast_(icecast) {}

    void play(const Step& step) {
        std::lock_guard lock(mu_);
        step_ = step;
    }
    int port() const { return server_.port(); }

private:
    FakeReply answer(const FakeRequest& req) {
        std::lock_guard lock(mu_);
        if (step_.answer == Answer::Down) return FakeReply{};
        return icecast_ ? icecastAnswer(req) : shoutcastHandler(shoutcastConfig())(req);
    }

    ShoutcastConfig shoutcastConfig() const {
        ShoutcastConfig cfg;
        cfg.current = static_cast<int64_t>(step_.here.size());
        cfg.rows.clear();
        for (const Connection& c : step_.here)
            cfg.rows.push_back({"203.0.113.9", "VLC/3.0.18", c.id, "", step_.at - c.since});
        cfg.password = step_.answer == Answer::Listed ? "secret" : "not the stream's";
        cfg.publicStats = step_.answer == Answer::CountsOnly;
        return cfg;
    }

    FakeReply icecastAnswer(const FakeRequest& req) const {
        FakeReply r;
        if (!req.path.starts_with("/admin/listclients")) {
            r.bytes = httpReply(404, "Not Found", "text/html", "<html>404</html>");
        } else if (step_.answer != Answer::Listed) {
            r.bytes = httpReply(401, "Authentication Required", "text/html", "<html>401</html>");
        } else {
            std::string xml = fmt::format(
                "<?xml version=\"1.0\"?><icestats><source mount=\"/live\"><Listeners>{}</Listeners>",
                step_.here.size());
            for (const Connection& c : step_.here) {
                xml += fmt::format("<listener id=\"{0}\"><IP>127.0.0.2</IP><UserAgent>VLC</UserAgent>"
                                   "<Connected>{1}</Connected><ID>{0}</ID></listener>",
                                   c.id, step_.at - c.since);
            }
            r.bytes = httpReply(200, "OK", "text/xml", xml + "</source></icestats>");
        }
        return r;
    }

    bool icecast_;
    std::mutex mu_;
    Step step_;
    FakeServer server_{[this](const FakeRequest& req) { return answer(req); }};
};

// A session as the table gives it: the connection's ID and seconds from t0.
struct Want {
    std::string id;
    int64_t start, end, duration;
};

struct Case {
    const char* name;
    bool icecast;
    std::vector<Step> steps;
    std::vector<Want> sessions;  // by Start
    int64_t tlh;
};

const Connection a{"1", -100};
const Connection b{"2", -30};
constexpr auto L = Answer::Listed;
constexpr auto D = Answer::Down;
constexpr auto R = Answer::Refused;
constexpr auto C = Answer::CountsOnly;

// Polls every 30 s, a session gap of 45 s.
const Case kCases[] = {
    {"an outage shorter than the gap", false,
     {{0, L, {a}}, {30, D, {a}}, {60, L, {a}}, {90, L, {}}, {120, L, {}}},
     {{"1", -100, 60, 160}}, 160},
    {"an outage longer than the gap", false,
     {{0, L, {a}}, {30, D, {a}}, {60, D, {a}}, {90, D, {a}}, {120, D, {a}}, {150, L, {a}}, {180, L, {}}, {240, L, {}}},
     {{"1", -100, 150, 250}}, 250},
    // The session closes at the first poll after the bound; the listener,
    // still there, goes on in a session that begins where that one ended.
    {"an outage longer than the bound", false,
     {{0, L, {a}}, {30, D, {a}}, {1800, D, {a}}, {3600, D, {a}}, {3630, D, {a}}, {3660, L, {a}}, {3690, L, {}},
      {3720, L, {}}},
     {{"1", -100, 0, 100}, {"1", 0, 3660, 3660}}, 3760},
    {"SHOUTcast refusing the admin pages in between", false,
     {{0, L, {a}}, {30, R, {a}}, {60, R, {a}}, {90, L, {a}}, {120, L, {}}, {150, L, {}}},
     {{"1", -100, 90, 190}}, 190},
    {"Icecast answering 401 in between", true,
     {{0, L, {a}}, {30, R, {a}}, {60, R, {a}}, {90, R, {a}}, {120, L, {a}}, {150, L, {}}, {180, L, {}}},
     {{"1", -100, 120, 220}}, 220},
    {"the public statistics alone for minutes", false,
     {{0, L, {a, b}}, {30, C, {a, b}}, {60, C, {a, b}}, {90, C, {a, b}}, {120, C, {a, b}}, {150, C, {a, b}},
      {180, L, {a, b}}, {210, L, {}}, {240, L, {}}},
     {{"1", -100, 180, 280}, {"2", -30, 180, 210}}, 490},
    // Nobody knows when it left: its session ends where it was last seen.
    {"a listener that really left during the outage", false,
     {{0, L, {a, b}}, {30, D, {a}}, {60, D, {a}}, {90, D, {a}}, {120, L, {a}}, {150, L, {}}, {180, L, {}}},
     {{"1", -100, 120, 220}, {"2", -30, 0, 30}}, 250},
    // Icecast numbers its connections from 1 again after a restart.
    {"a key the server gives again after its restart", true,
     {{0, L, {a}}, {30, D, {}}, {60, D, {}}, {90, L, {{"1", 80}}}, {120, L, {{"1", 80}}}, {150, L, {}}, {180, L, {}}},
     {{"1", -100, 0, 100}, {"1", 80, 120, 40}}, 140},
};

TEST(Outages, EachShapeGivesTheSessionsAndListeningTheListenersDid) {
    ZoneGuard zone("UTC");
    const Instant t0 = At("2024-05-01T12:00:00Z");
    const Collector collector(std::chrono::seconds(2), kCollectorUserAgent);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto store = OpenStore(dir.path());
        ASSERT_TRUE(store->UpdateSettings([](Settings& s) {
            s.SessionGapSec = 45;
            return Ok();
        }));
        Imitation server(c.icecast);
        const Stream stream = c.icecast ? Stream{.ID = "ice", .Type = kIcecast, .Host = "127.0.0.1",
                                                 .Port = server.port(), .Mount = "/live", .AdminUser = "admin",
                                                 .AdminPass = "pw", .Enabled = true}
                                        : Stream{.ID = "sc", .Type = kShoutcast2, .Host = "127.0.0.1",
                                                 .Port = server.port(), .SID = 1, .AdminPass = "secret",
                                                 .Enabled = true};
        ASSERT_TRUE(store->SaveStream(stream).second);

        for (const Step& step : c.steps) {
            server.play(step);
            PollResult r = collector.Poll(Context{}, stream);
            EXPECT_EQ(r.sample.Online, step.answer == L || step.answer == C) << "t+" << step.at << ": " << r.sample.Err;
            EXPECT_EQ(r.listed, step.answer == L) << "t+" << step.at;
            r.sample.Time = t0.AddSeconds(step.at);
            const PollInfo info{.listed = r.listed,
                                .steady = std::chrono::steady_clock::time_point(std::chrono::seconds(1000 + step.at))};
            store->Ingest(stream.ID, std::move(r.sample), std::move(r.listeners), nullptr, info);
        }

        EXPECT_EQ(store->Live()[0].active, 0) << "every listener left at the end";
        std::vector<Session> got;
        RecordParser parser;
        for (const std::string& line : Lines(dir / "sessions/2024-05-01.ndjson")) {
            auto s = parser.Parse<Session>(line);
            ASSERT_TRUE(s) << line;
            got.push_back(std::move(*s));
        }
        std::sort(got.begin(), got.end(), [](const Session& x, const Session& y) { return x.Start < y.Start; });
        std::vector<std::string> gotText, wantText;
        int64_t tlh = 0;
        for (const Session& s : got) {
            const std::string id = s.Key.substr(s.Key.rfind('|') + 1);
            gotText.push_back(fmt::format("{} {}..{} {}s", id, SecondsBetween(t0, s.Start),
                                          SecondsBetween(t0, s.End), s.DurationSec));
            tlh += s.DurationSec;
        }
        for (const Want& w : c.sessions)
            wantText.push_back(fmt::format("{} {}..{} {}s", w.id, w.start, w.end, w.duration));
        EXPECT_EQ(gotText, wantText);
        EXPECT_EQ(tlh, c.tlh);
        for (size_t i = 0; i < got.size(); ++i) {
            for (size_t j = i + 1; j < got.size(); ++j) {
                if (got[i].Key != got[j].Key) continue;
                EXPECT_LE(got[i].End, got[j].Start) << "sessions of one key overlap";
            }
        }
    }
}

// The poll loop hands the collector's word on the list to the ingest: a
// round whose poll fails leaves a session open that is past the gap, the
// next round that lists nobody closes it.
TEST(Outages, ThePollLoopClosesOnlyOnAListenerList) {
    TempDir dir;
    auto store = OpenStore(dir.path());
    Imitation server(false);
    const Stream stream{.ID = "sc", .Type = kShoutcast2, .Host = "127.0.0.1", .Port = server.port(), .SID = 1,
                        .AdminPass = "secret", .Enabled = true};
    ASSERT_TRUE(store->SaveStream(stream).second);
    const Instant lastSeen = Instant::Now().AddSeconds(-600);  // ten minutes ago: past the gap of 90 s
    store->Ingest(stream.ID, Sample{.StreamID = stream.ID, .Time = lastSeen, .Online = true, .Listeners = 1},
                  {Listener{.Key = "sc|sc|1", .IP = "203.0.113.9", .Agent = "VLC", .Connected = 30}}, nullptr);
    const Collector collector(std::chrono::seconds(2), kCollectorUserAgent);
    std::stop_source stop;

    for (Answer outage : {D, R, C}) {
        server.play(Step{0, outage, {}});
        pollOnce(stop.get_token(), *store, collector, nullptr);
        EXPECT_EQ(store->Live()[0].active, 1) << "outage " << static_cast<int>(outage);
    }
    server.play(Step{0, L, {}});
    pollOnce(stop.get_token(), *store, collector, nullptr);
    EXPECT_EQ(store->Live()[0].active, 0);
    ASSERT_EQ(store->SessionsClosed(), 1);
}

}  // namespace
}  // namespace sonarik
