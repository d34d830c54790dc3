// The connection-test report against the imitation SHOUTcast server and
// scripted servers: its exact layout, the probes per server type, failures
// inside the report, and that the admin password never shows.
#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "collect/collector.h"
#include "collect/fake_server.h"
#include "collect/icecast_fixtures.h"

namespace sonarik {
namespace {

using std::chrono::milliseconds;
using testing::FakeReply;
using testing::FakeRequest;
using testing::FakeServer;
using testing::ShoutcastConfig;
using Clock = std::chrono::steady_clock;

// Each test starts from this stream and changes the fields it is about. SID 0 stands for no stream
// number given: the report prints sid=0 while the SHOUTcast v2 probes ask for sid=1.
Stream stream(int port, std::string type) {
    Stream s;
    s.ID = "d1";
    s.Name = "Main";
    s.Type = std::move(type);
    s.Host = "127.0.0.1";
    s.Port = port;
    s.SID = 0;
    s.AdminUser = "boss";
    s.AdminPass = "Pa55-very-secret";
    return s;
}

// The deadline is a point in time, not a duration, so each Diagnose call needs a new Context to
// get the full 25 seconds.
Context within25s() {
    Context ctx;
    ctx.deadline = Clock::now() + std::chrono::seconds(25);
    return ctx;
}

// Moves on by one byte after each match, so overlapping matches count too.
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The port is read before the server's destructor closes the listening socket, so when the caller
// gets the number the server no longer listens there and a connection is refused.
int closedPort() {
    FakeServer s([](const FakeRequest&) { return FakeReply{}; });
    return s.port();
}

TEST(Diagnose, ShoutcastV2ReportLayout) {
    ShoutcastConfig cfg;
    // The same password as in stream(), so the admin pages open and the later search for it in the
    // report means something.
    cfg.password = "Pa55-very-secret";
    // One row against a current count of 2 shows that listeners and listener_rows are taken from
    // different parts of the page.
    cfg.rows.resize(1);
    // The report must keep the outer blanks of the title and escape its quotes.
    cfg.title = " Song \"A\" ";
    FakeServer srv(testing::shoutcastHandler(cfg));
    Collector c(milliseconds(12000), kCollectorUserAgent);
    Stream s = stream(srv.port(), kShoutcast2);
    // The imitation server accepts only the user admin, so a 200 with no user set shows that the
    // collector fills in that name.
    s.AdminUser = "";
    std::string report = c.Diagnose(within25s(), s);

    // Builds the page the server will send, from the same configuration, because the report states
    // its exact size.
    std::string admin = testing::shoutcastAdminXML(cfg, true, true);
    std::string want =
        "Stream: Main   type=shoutcast2   127.0.0.1:" + std::to_string(srv.port()) +
        "   sid=0   mount=\"\"\n"
        "admin_user=   admin_pass set=true\n\n"
        "== SHOUTcast v2 admin viewxml (full) ==\n"
        "GET /admin.cgi?sid=1&mode=viewxml   (auth=true)\n"
        "status=200   bytes=" + std::to_string(admin.size()) + "\n"
        "PARSED OK -> listeners=2 peak=5 bitrate=128 song=\" Song \\\"A\\\" \" listener_rows=1\n";
    // Only the start is compared whole; the later blocks are searched for one by one below. ASSERT
    // stops here, since those searches tell little once the layout is off.
    ASSERT_EQ(report.substr(0, want.size()), want) << report;

    EXPECT_NE(report.find("== SHOUTcast v2 listeners (page=3) ==\nGET /admin.cgi?sid=1&mode=viewxml&page=3   (auth=true)\n"
                          "status=200"),
              std::string::npos)
        << report;
    // The v2 server refuses the v1 path.
    EXPECT_NE(report.find("== SHOUTcast v1 admin viewxml ==\nGET /admin.cgi?mode=viewxml   (auth=true)\nstatus=400   bytes=7\n"
                          "body[:300]= bad sid\n\n"),
              std::string::npos)
        << report;
    // The public page is asked for without credentials, hence auth=false.
    EXPECT_NE(report.find("== SHOUTcast v2 public stats ==\nGET /stats?sid=1&json=1   (auth=false)\nstatus=200"),
              std::string::npos)
        << report;
    EXPECT_EQ(count(report, "PARSED OK"), 2u);  // the full page and the listener page
    EXPECT_EQ(report.find("Pa55-very-secret"), std::string::npos);
    // The last probe's block also ends with an empty line.
    EXPECT_TRUE(report.ends_with("\n\n"));
}

TEST(Diagnose, ShoutcastV1ServerAnswersTheV1Probe) {
    ShoutcastConfig cfg;
    cfg.version = 1;
    cfg.password = "Pa55-very-secret";
    // Successful answers now begin with "ICY 200 OK" and bare newlines instead of an HTTP status
    // line; the report must still show status=200.
    cfg.icyStatus = true;
    FakeServer srv(testing::shoutcastHandler(cfg));
    Collector c(milliseconds(12000), kCollectorUserAgent);
    Stream s = stream(srv.port(), kShoutcast1);
    s.AdminUser = "";
    std::string report = c.Diagnose(within25s(), s);
    size_t v1 = report.find("== SHOUTcast v1 admin viewxml ==");
    ASSERT_NE(v1, std::string::npos);
    // Cuts out the v1 block up to the next heading, so that a status or PARSED OK of another probe
    // cannot satisfy the checks.
    std::string block = report.substr(v1, report.find("== SHOUTcast v2 public stats ==") - v1);
    EXPECT_NE(block.find("status=200"), std::string::npos) << block;
    EXPECT_NE(block.find("PARSED OK -> listeners=2 peak=5 bitrate=128 song=\"Artist - Title\" listener_rows=2\n"),
              std::string::npos)
        << block;
}

// The 401 body carries the SHOUTcast root tag on purpose: even that must not bring a PARSED OK
// line into an Icecast report.
TEST(Diagnose, IcecastProbesNeverParse) {
    FakeServer srv([](const FakeRequest& req) {
        if (req.path.starts_with("/admin/")) {
            return FakeReply{testing::httpReply(401, "Authentication Required", "text/plain",
                                                "You need to authenticate\r\n<SHOUTCASTSERVER/>")};
        }
        return FakeReply{testing::httpReply(200, "OK", "application/json", "{\"icestats\":{}}")};
    });
    Collector c(milliseconds(12000), kCollectorUserAgent);
    Stream s = stream(srv.port(), kIcecast);
    s.Mount = "/live";
    s.AdminPass = "";
    std::string report = c.Diagnose(within25s(), s);
    EXPECT_NE(report.find("mount=\"/live\"\nadmin_user=boss   admin_pass set=false\n\n"), std::string::npos) << report;
    EXPECT_NE(report.find("== Icecast admin listclients ==\nGET /admin/listclients?mount=/live   (auth=true)\nstatus=401"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("== Icecast admin stats (peak/bitrate) ==\nGET /admin/stats   (auth=true)\nstatus=401"),
              std::string::npos);
    EXPECT_NE(report.find("== Icecast status-json ==\nGET /status-json.xsl   (auth=false)\nstatus=200   bytes=15\n"
                          "body[:300]= {\"icestats\":{}}\n\n"),
              std::string::npos);
    // The carriage return and the newline of the body each become a blank, which gives the two
    // blanks here and keeps the body on one line.
    EXPECT_NE(report.find("body[:300]= You need to authenticate  <SHOUTCASTSERVER/>\n\n"), std::string::npos);
    // A heading counts once, because its closing signs are followed by a newline and not by a
    // blank.
    EXPECT_EQ(count(report, "== "), 3u);
    EXPECT_EQ(report.find("PARSED OK"), std::string::npos);
    // Credentials go along even with an empty password.
    EXPECT_EQ(srv.requests()[0].header("Authorization"), "Basic Ym9zczo=");  // boss:
    // Requests are recorded in the order of the probes, so the third is status-json, which must go
    // without credentials.
    EXPECT_EQ(srv.requests()[2].header("Authorization"), "");
}

TEST(Diagnose, UnreachableServerGivesOneErrorPerProbe) {
    struct Case {
        std::string type;
        size_t probes;
    };
    // The type is compared exactly: "Icecast" with a capital gets four probes, as the SHOUTcast
    // types do, and not Icecast's three.
    const Case cases[] = {{kIcecast, 3}, {kShoutcast2, 4}, {kShoutcast1, 4}, {"Icecast", 4}};
    Collector c(milliseconds(12000), kCollectorUserAgent);
    for (const Case& k : cases) {
        std::string report = c.Diagnose(within25s(), stream(closedPort(), k.type));
        // The leading newline restricts the count to errors that begin a line.
        EXPECT_EQ(count(report, "\nERROR: "), k.probes) << k.type << "\n" << report;
        EXPECT_EQ(count(report, "== "), k.probes) << k.type;
        EXPECT_EQ(count(report, "status="), 0u);
        // Each error line is followed by an empty line.
        for (size_t at = report.find("ERROR: "); at != std::string::npos; at = report.find("ERROR: ", at + 1)) {
            size_t eol = report.find('\n', at);
            ASSERT_NE(eol, std::string::npos);
            EXPECT_EQ(report.substr(eol, 2), "\n\n");
        }
    }
}

// Each case scripts only the listclients answer and checks the one closing line drawn from it. The
// verdict depends on the status, on whether the body is a listener list, and on whether the list
// holds the configured mount.
TEST(Diagnose, IcecastReportEndsWithAVerdict) {
    struct Case {
        const char* name;
        int status;  // of /admin/listclients; 0: no server listens
        std::string body;
        std::string mount;
        std::string want;
    };
    const std::string realList = testing::IcecastFixture("escaped-chars/listclients.xml");  // icecast2 2.4.4, /live, 1 listener
    // With no mount given, the verdict names the one found in the list, so the second case still
    // ends in "/live".
    const Case cases[] = {
        {"listeners found", 200, realList, "/live", "VERDICT: OK -> listeners=1 on mount \"/live\"\n"},
        {"no mount given", 200, realList, "", "VERDICT: OK -> listeners=1 on mount \"/live\"\n"},
        {"wrong password", 401, "You need to authenticate\r\n", "/live",
         "VERDICT: the server refused the admin user or password (listclients answered 401)\n"},
        {"missing mount", 400, "<b>400 - Source does not exist</b>", "/nope",
         "VERDICT: the server has no mount \"/nope\" (listclients answered 400): check the mount\n"},
        {"mount not in the list", 200, realList, "/other",
         "VERDICT: the server has no mount \"/other\": check the mount\n"},
        {"no source at all", 200, "<icestats></icestats>", "",
         "VERDICT: no source is connected to the server\n"},
        {"not icecast", 200, "{\"hello\":1}", "/live",
         "VERDICT: the answer is no Icecast listener list: check the server type\n"},
        {"other status", 500, "oops", "/live", "VERDICT: listclients answered 500: check that this server is Icecast\n"},
        {"unreachable", 0, "", "/live", "VERDICT: server unreachable ("},
    };
    Collector c(milliseconds(12000), kCollectorUserAgent);
    for (const Case& k : cases) {
        std::unique_ptr<FakeServer> srv;
        // Stays in use only for status 0; otherwise the scripted server's port replaces it.
        int port = closedPort();
        if (k.status != 0) {
            srv = std::make_unique<FakeServer>([k](const FakeRequest& req) {
                if (req.path.starts_with("/admin/listclients"))
                    return FakeReply{testing::httpReply(k.status, "X", "text/xml", k.body)};
                // The other probes get 404 in every case with a server, so a good verdict can rest
                // on listclients alone.
                return FakeReply{testing::httpReply(404, "Not Found", "text/html", "")};
            });
            port = srv->port();
        }
        Stream s = stream(port, kIcecast);
        s.Mount = k.mount;
        std::string report = c.Diagnose(within25s(), s);
        size_t last = report.rfind("VERDICT: ");
        ASSERT_NE(last, std::string::npos) << k.name << "\n" << report;
        EXPECT_EQ(count(report, "VERDICT: "), 1u) << k.name;
        // Compares only the beginning, because the reason in brackets after "server unreachable"
        // depends on the system.
        EXPECT_EQ(report.substr(last, k.want.size()), k.want) << k.name;
        EXPECT_TRUE(report.ends_with("\n")) << k.name;
    }
    // SHOUTcast reports keep their PARSED OK lines and get no verdict of Icecast's.
    EXPECT_EQ(c.Diagnose(within25s(), stream(closedPort(), kShoutcast2)).find("VERDICT"), std::string::npos);
}

TEST(Diagnose, LongBodyIsCutAtThreeHundredBytes) {
    // The cut at 300 bytes falls between the two bytes of the ö. The half character must show as
    // U+FFFD, while bytes= still gives the full length, 299 + 2 + 700 = 1001.
    std::string body = std::string(299, 'a') + "\xC3\xB6" + std::string(700, 'b');
    FakeServer srv([body](const FakeRequest&) { return FakeReply{testing::httpReply(200, "OK", "text/plain", body)}; });
    Collector c(milliseconds(12000), kCollectorUserAgent);
    std::string report = c.Diagnose(within25s(), stream(srv.port(), kIcecast));
    EXPECT_NE(report.find("status=200   bytes=1001\nbody[:300]= " + std::string(299, 'a') + "\xEF\xBF\xBD\n\n"),
              std::string::npos)
        << report;
}

TEST(Diagnose, PassedDeadlineFailsEveryProbeAtOnce) {
    FakeReply silent;
    // The server takes the connection and reads the request but never answers, so only the
    // deadline can end the wait.
    silent.silent = true;
    FakeServer srv([silent](const FakeRequest&) { return silent; });
    Collector c(milliseconds(12000), kCollectorUserAgent);
    Context ctx;
    ctx.deadline = Clock::now() + milliseconds(600);
    auto start = Clock::now();
    std::string report = c.Diagnose(ctx, stream(srv.port(), kShoutcast2));
    double took = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_EQ(count(report, "\nERROR: "), 4u) << report;
    // All four probes share the one deadline of 600 ms. The limit leaves room for a slow machine,
    // yet a single wait of the collector's 12 seconds would break it.
    EXPECT_LT(took, 3.0);
}

}  // namespace
}  // namespace sonarik
