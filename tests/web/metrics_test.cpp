// /metrics over real HTTP: the counters follow polls of an imitation
// SHOUTcast server as they succeed and fail, Debian's promtool accepts the
// answer (stream names with quotes and backslashes included), and the route
// keeps the pages' access rules. Also the examples in packaging/monitoring:
// the scrape configuration passes promtool, and the Grafana dashboard's
// queries parse and name only metrics the program writes.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <simdjson.h>

#include "app/poll_loop.h"
#include "base/files.h"
#include "collect/fake_server.h"
#include "web/front_fixture.h"
#include "store/password.h"
#include "web/prometheus.h"

namespace sonarik {
namespace {

using testing::Contains;
using testing::FakeGeo;
using testing::FakeReply;
using testing::FakeRequest;
using testing::FakeServer;
using testing::LiveFront;
using testing::TempDir;

// Series (name with labels, as written) to value.
std::map<std::string, double> parseSeries(const std::string& text) {
    // Tests that index the result with [] get 0 for a series that is absent, so absence itself is
    // checked with count or find. Should a series be written twice, the later value wins.
    std::map<std::string, double> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        // The last blank splits the line, not the first, because a label value may hold blanks
        // itself: in x{stream_name="Rock FM"} 2 the key runs up to the closing brace and the value
        // is 2.
        const size_t blank = line.rfind(' ');
        out[line.substr(0, blank)] = std::strtod(line.c_str() + blank + 1, nullptr);
    }
    return out;
}

// The exit status of a shell command and what it printed.
std::pair<int, std::string> run(const std::string& cmd) {
    // Standard error is joined to standard output, so a tool's complaints land in the text that a
    // failing test prints.
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    std::string said;
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p)) said.append(buf, n);
    // The pipe has been read to its end before pclose waits for the command. What pclose returns
    // is a wait status, so exit code 1 does not arrive as a plain 1 on Linux; callers compare with
    // 0 and nothing else.
    return {pclose(p), said};
}

// What `promtool check metrics` says of text: "" when it passes, else its output.
std::string promtoolComplaints(const TempDir& dir, const std::string& text) {
    // promtool check metrics reads its standard input, so the text goes through a file that the
    // shell redirects. Calls with the same dir overwrite one file.
    const std::string file = dir / "metrics.txt";
    EXPECT_TRUE(WriteFileAtomic(file, text, false));
    auto [status, said] = run("promtool check metrics < '" + file + "'");
    if (status == 0) return "";
    // A failure without output must not look like a pass, for which "" is reserved, so it gets
    // words of its own.
    return said.empty() ? "promtool failed without a word" : said;
}

// The shell looks the program up on PATH without running it. Tests that need promtool skip
// themselves when this is false, so a machine without it reports a skip and not a failure.
bool havePromtool() { return std::system("command -v promtool >/dev/null 2>&1") == 0; }

// Builds the key under which parseSeries files a stream's series. The lookup compares plain
// strings, so the labels and their order must match the answer exactly. The name is escaped as in
// the answer: a quote becomes \" and a backslash becomes \\.
std::string series(const std::string& name, const Stream& s) {
    return name + "{stream_id=\"" + s.ID + "\",stream_name=\"" + web::EscapeLabelValue(s.Name) + "\",kind=\"" +
           s.Type + "\"}";
}

TEST(Metrics, CountersFollowPollsAndPromtoolAcceptsTheAnswer) {
    if (!havePromtool()) GTEST_SKIP() << "promtool is not installed (apt-get install prometheus)";
    TempDir dir;
    FakeGeo geo;
    geo.loaded = true;
    // An arbitrary count that must come back unchanged in the geo figures at the end of the test.
    geo.ranges = 1234;
    const Instant now = Instant::Now();
    geo.dataTime = now.AddSeconds(-3600);
    LiveFront front(dir.path(), &geo);
    // The front's clock stands still at now, so the age of the geo data is exactly 3600 seconds
    // below, however long the test runs.
    front.server().SetClock([now] { return now; });

    // One imitation server that answers until told to fail.
    std::atomic<bool> failing{false};
    auto shoutcast = testing::shoutcastHandler({});
    // The handler looks at failing on each request, so one server on one port can play both the
    // healthy and the broken source without the stream being saved again.
    FakeServer server([&](const FakeRequest& r) -> FakeReply {
        if (failing) return {testing::httpReply(503, "Service Unavailable", "text/plain", "down")};
        return shoutcast(r);
    });
    // The name carries quotes and a backslash, which have to be escaped inside a label value;
    // unescaped they would end the label early. The port is known because the server was made
    // first.
    auto [stream, saved] = front.store().SaveStream(Stream{.Name = "Rock \"FM\" \\ 1",
                                                           .Type = kShoutcast2,
                                                           .Host = "127.0.0.1",
                                                           .Port = server.port(),
                                                           .SID = 1,
                                                           .AdminPass = "secret",
                                                           .Enabled = true});
    ASSERT_TRUE(saved);
    // A disabled stream beside the polled one shows that it still has its series while its poll
    // counter stays at 0.
    auto [idle, idleSaved] = front.store().SaveStream(Stream{.Name = "Idle", .Type = kIcecast, .Enabled = false});
    ASSERT_TRUE(idleSaved);

    const Collector collector(std::chrono::seconds(5), kCollectorUserAgent);
    std::stop_source stop;
    // Fetches and parses one answer. The body comes back too, so that a failed expectation can
    // print it; a request that fails gives an empty pair, spelled out in full because both returns
    // of a lambda must have the same type.
    auto scrape = [&] {
        auto res = front.get("/metrics");
        EXPECT_TRUE(res);
        if (!res) return std::pair<std::string, std::map<std::string, double>>{};
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->get_header_value("Content-Type"), web::kPrometheusContentType);
        return std::pair{res->body, parseSeries(res->body)};
    };

    // Before the first poll the counter is already written as 0, but the last success has no
    // series, since there is no instant to give. count asks without adding the key, which [] would
    // do.
    auto [before, m0] = scrape();
    EXPECT_EQ(m0[series("sonarik_stream_polls_total", stream)], 0) << before;
    EXPECT_FALSE(m0.count(series("sonarik_stream_last_success_timestamp_seconds", stream))) << before;

    pollOnce(stop.get_token(), front.store(), collector, nullptr);
    pollOnce(stop.get_token(), front.store(), collector, nullptr);
    auto [online, m1] = scrape();
    EXPECT_EQ(promtoolComplaints(dir, online), "") << online;
    EXPECT_EQ(m1[series("sonarik_stream_polls_total", stream)], 2) << online;
    EXPECT_EQ(m1[series("sonarik_stream_poll_failures_total", stream)], 0) << online;
    EXPECT_EQ(m1[series("sonarik_stream_online", stream)], 1) << online;
    EXPECT_EQ(m1[series("sonarik_stream_listeners", stream)], 2) << online;
    EXPECT_EQ(m1[series("sonarik_stream_peak_listeners", stream)], 5) << online;
    // The unit is bytes, not bits: 16000 bytes per second are 128 kbit/s, from 128000 / 8.
    EXPECT_EQ(m1[series("sonarik_stream_bitrate_bytes_per_second", stream)], 16000) << online;
    EXPECT_EQ(m1[series("sonarik_stream_open_sessions", stream)], 2) << online;
    // Polls are not given the front's fixed clock, so the instant is held against real time with
    // 30 seconds of room. It is kept to be compared again after the failed poll.
    const double success = m1[series("sonarik_stream_last_success_timestamp_seconds", stream)];
    EXPECT_NEAR(success, static_cast<double>(Instant::Now().UnixSeconds()), 30) << online;
    EXPECT_GT(m1[series("sonarik_stream_last_poll_duration_seconds", stream)], 0) << online;
    EXPECT_EQ(m1[series("sonarik_stream_polls_total", idle)], 0) << "a disabled stream is listed, never polled";

    // From here the same server answers 503. The third poll counts in both counters, giving 3
    // polls and 1 failure, while the online and listener figures drop to 0.
    failing = true;
    pollOnce(stop.get_token(), front.store(), collector, nullptr);
    auto [offline, m2] = scrape();
    EXPECT_EQ(promtoolComplaints(dir, offline), "") << offline;
    EXPECT_EQ(m2[series("sonarik_stream_polls_total", stream)], 3) << offline;
    EXPECT_EQ(m2[series("sonarik_stream_poll_failures_total", stream)], 1) << offline;
    EXPECT_EQ(m2[series("sonarik_stream_online", stream)], 0) << offline;
    EXPECT_EQ(m2[series("sonarik_stream_listeners", stream)], 0) << offline;
    EXPECT_EQ(m2[series("sonarik_stream_last_success_timestamp_seconds", stream)], success)
        << "a failed poll keeps the last success";

    // Program-wide figures.
    EXPECT_EQ(m2["sonarik_geo_database_loaded"], 1);
    EXPECT_EQ(m2["sonarik_geo_database_ranges"], 1234);
    EXPECT_EQ(m2["sonarik_geo_database_age_seconds"], 3600);
    EXPECT_EQ(m2["sonarik_day_files{kind=\"samples\"}"], 1);
    EXPECT_GT(m2["sonarik_day_files_bytes{kind=\"samples\"}"], 100);
    // One failed poll writes no session to disk. In
    // SessionsClosedCountsSessionsWrittenToTheDayFiles it takes an online sample without the
    // listener to produce such a file.
    EXPECT_EQ(m2["sonarik_day_files{kind=\"sessions\"}"], 0);
    // This is the third scrape, and its own answer was put together before it could be counted,
    // which leaves the two earlier ones.
    EXPECT_EQ(m2["sonarik_http_requests_total{route=\"/metrics\",status=\"200\"}"], 2)
        << "the answer in progress is not counted yet";
    const double started = m2["sonarik_process_start_time_seconds"];
    EXPECT_LE(started, static_cast<double>(Instant::Now().UnixSeconds()) + 1);
    EXPECT_GT(started, static_cast<double>(Instant::Now().UnixSeconds()) - 3600);
}

TEST(Metrics, RequestsAreCountedByRouteNeverByTheClientsPath) {
    TempDir dir;
    LiveFront front(dir.path());
    // The two unknown paths fall under the one route "other", and the flag image under its
    // directory prefix, so the number of series does not grow with the paths that clients ask for.
    for (const char* path : {"/", "/", "/no/such/page", "/other/unknown", "/flags/20x15/de.png", "/config"})
        ASSERT_TRUE(front.get(path)) << path;
    auto res = front.get("/metrics");
    ASSERT_TRUE(res);
    const auto m = parseSeries(res->body);
    struct Case {
        std::string series;
        double want;
    };
    for (const Case& c : {Case{R"(sonarik_http_requests_total{route="/",status="200"})", 2},
                          Case{R"(sonarik_http_requests_total{route="other",status="404"})", 2},
                          Case{R"(sonarik_http_requests_total{route="/flags/20x15/",status="200"})", 1},
                          Case{R"(sonarik_http_requests_total{route="/config",status="200"})", 1}}) {
        // m is const and has no [], and find also tells a missing series from one that is 0. The
        // assertion stops the test before the end iterator would be read.
        auto it = m.find(c.series);
        ASSERT_NE(it, m.end()) << c.series << "\n" << res->body;
        EXPECT_EQ(it->second, c.want) << c.series;
    }
    EXPECT_FALSE(Contains(res->body, "no/such")) << res->body;
}

TEST(Metrics, SessionsClosedCountsSessionsWrittenToTheDayFiles) {
    TempDir dir;
    LiveFront front(dir.path());
    auto [s, saved] = front.store().SaveStream(Stream{.Name = "A", .Type = kIcecast, .Enabled = true});
    ASSERT_TRUE(saved);
    const Instant t0 = Instant::Now().AddSeconds(-3600);
    // The listener is in the first sample and gone from the second, ten minutes later, while the
    // stream stays online. That ends the session, so one is counted as closed and one sessions
    // file appears.
    Listener l{.Key = "k1", .IP = "192.0.2.1", .Agent = "VLC"};
    front.store().Ingest(s.ID, Sample{.StreamID = s.ID, .Time = t0, .Online = true, .Listeners = 1}, {l}, nullptr);
    front.store().Ingest(s.ID, Sample{.StreamID = s.ID, .Time = t0.AddSeconds(600), .Online = true}, {}, nullptr);
    auto res = front.get("/metrics");
    ASSERT_TRUE(res);
    auto m = parseSeries(res->body);
    EXPECT_EQ(m["sonarik_sessions_closed_total"], 1) << res->body;
    EXPECT_EQ(m["sonarik_day_files{kind=\"sessions\"}"], 1) << res->body;
    EXPECT_EQ(m["sonarik_geo_database_loaded"], 0) << res->body;
    // With no geo database the loaded figure is 0 and the age is left out, as an age of 0 would
    // read as fresh data.
    EXPECT_FALSE(m.count("sonarik_geo_database_age_seconds")) << res->body;
}

// The pages' access rules: the login guards /metrics only while every page
// is protected; a foreign Host is refused while the front listens on loopback.
TEST(Metrics, FollowsThePagesAccessRules) {
    TempDir dir;
    LiveFront front(dir.path());
    // A login exists from here on, but ProtectAllPages is untouched, so the next request passes
    // without credentials.
    ASSERT_TRUE(front.store().UpdateSettings([](Settings& s) {
        s.DashboardUser = "admin";
        s.DashboardPass = *HashPassword("pw");
        return Ok();
    }));
    auto open = front.get("/metrics");
    ASSERT_TRUE(open);
    EXPECT_EQ(open->status, 200);
    auto foreign = front.get("/metrics", {{"Host", "attacker.example"}});
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->status, 403);

    ASSERT_TRUE(front.store().UpdateSettings([](Settings& s) {
        s.ProtectAllPages = true;
        return Ok();
    }));
    auto guarded = front.get("/metrics");
    ASSERT_TRUE(guarded);
    EXPECT_EQ(guarded->status, 401);
    // The credentials stay with the client for later requests, so they are set after the refusal
    // has been seen.
    front.client().set_basic_auth("admin", "pw");
    auto admitted = front.get("/metrics");
    ASSERT_TRUE(admitted);
    EXPECT_EQ(admitted->status, 200);
}

const std::string kMonitoring = std::string(SONARIK_SOURCE_DIR) + "/packaging/monitoring/";

TEST(MonitoringExamples, ScrapeConfigurationPassesPromtool) {
    if (!havePromtool()) GTEST_SKIP() << "promtool is not installed (apt-get install prometheus)";
    auto [status, said] = run("promtool check config '" + kMonitoring + "prometheus.yml'");
    EXPECT_EQ(status, 0) << said;
}

// Every query of the Grafana dashboard, with Grafana's variables filled in,
// is a valid PromQL expression (promtool checks them as recording rules), and
// every metric it names is one that /metrics writes.
TEST(MonitoringExamples, GrafanaDashboardQueriesParseAndNameOurMetrics) {
    if (!havePromtool()) GTEST_SKIP() << "promtool is not installed (apt-get install prometheus)";
    auto text = ReadFile(kMonitoring + "grafana-dashboard.json");
    ASSERT_TRUE(text);
    simdjson::dom::parser parser;
    simdjson::dom::element dash;
    // The elements point into memory the parser owns, so it has to outlive the loop below, which
    // copies each query into a string. A panel without targets, or a target without expr, makes
    // simdjson throw and so fails the test.
    ASSERT_EQ(parser.parse(*text).get(dash), simdjson::SUCCESS);
    std::vector<std::string> exprs;
    for (simdjson::dom::element panel : dash["panels"].get_array())
        for (simdjson::dom::element target : panel["targets"].get_array())
            exprs.emplace_back(std::string_view(target["expr"].get_string()));
    // Without a lower bound, a dashboard with no queries would pass, as the loops would have
    // nothing to check.
    ASSERT_GE(exprs.size(), 3u);

    TempDir dir;
    LiveFront front(dir.path());
    // No stream is saved here, so the names are looked up in the # TYPE lines and not among the
    // series.
    auto res = front.get("/metrics");
    ASSERT_TRUE(res);
    std::string rules = "groups:\n  - name: dashboard\n    rules:\n";
    for (size_t i = 0; i < exprs.size(); ++i) {
        std::string expr = exprs[i];
        // promtool does not know Grafana's variables. The interval needs a duration and the two
        // others a pattern, for which .* matches any value: rate(x[$__rate_interval]) becomes
        // rate(x[2m]).
        for (auto [from, to] : {std::pair<std::string, std::string>{"$__rate_interval", "2m"},
                                {"$instance", ".*"}, {"$stream", ".*"}}) {
            // The search starts over after each replacement, so a replacement must not contain the
            // text it replaces, or the loop would not end.
            for (size_t at; (at = expr.find(from)) != std::string::npos;) expr.replace(at, from.size(), to);
        }
        // The query sits in a single-quoted YAML string, so it may hold double quotes but no
        // single ones.
        rules += "      - record: dashboard:query" + std::to_string(i) + "\n        expr: '" + expr + "'\n";
        for (size_t at = 0; (at = expr.find("sonarik_", at)) != std::string::npos;) {
            // A name ends at the first character that is neither a small letter nor an underscore,
            // such as { or [. When the query ends with the name, end is npos: substr takes the
            // rest and the next find stops the loop.
            size_t end = expr.find_first_not_of("abcdefghijklmnopqrstuvwxyz_", at);
            const std::string name = expr.substr(at, end - at);
            // The blank after the name demands a whole match; without it sonarik_stream_poll would
            // pass because of sonarik_stream_polls_total.
            EXPECT_TRUE(Contains(res->body, "# TYPE " + name + " ")) << name << " in " << exprs[i];
            at = end;
        }
    }
    ASSERT_TRUE(WriteFileAtomic(dir / "rules.yml", rules, false));
    auto [status, said] = run("promtool check rules '" + (dir / "rules.yml") + "'");
    EXPECT_EQ(status, 0) << said << rules;
}

}  // namespace
}  // namespace sonarik
