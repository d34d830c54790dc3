// SHOUTcast v2 and v1 polls against the imitation server: the admin page,
// the listener page, the public statistics as fallback, the odd transport
// habits (ICY status, chunked answers, connections held open) and bad answers.
#include <chrono>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "collect/collector.h"
#include "collect/fake_server.h"
#include "collect/poisoned_texts.h"

namespace sonarik {
namespace {

using std::chrono::milliseconds;
using testing::FakeReply;
using testing::FakeRequest;
using testing::FakeServer;
using testing::ShoutcastConfig;
using Clock = std::chrono::steady_clock;

// Leaves AdminUser empty on purpose, so the requests carry the user "admin". The ID "sc" is what
// the sample's StreamID is later compared with.
Stream shoutcastStream(int port, int version, std::string pass = "secret") {
    Stream s;
    s.ID = "sc";
    s.Type = version == 2 ? kShoutcast2 : kShoutcast1;
    s.Host = "127.0.0.1";
    s.Port = port;
    s.SID = 1;
    s.AdminUser = "";
    s.AdminPass = std::move(pass);
    return s;
}

// Keeps the server next to the result, so that a test can still read the paths and headers it
// recorded after the poll is over. The unique_ptr lets the pair be returned by move without moving
// the server object itself.
struct Polled {
    std::unique_ptr<FakeServer> srv;
    PollResult r;
};

// Runs one complete poll against a fresh server. The server must be built before the stream,
// because its port is known only then. The other poll tests go through here, apart from the one
// for an unreachable server, which needs a closed port.
Polled pollWith(FakeServer::Handler h, int version, std::string pass = "secret", int64_t sid = 1,
                CollectorLimits limits = {}) {
    Polled p;
    p.srv = std::make_unique<FakeServer>(std::move(h));
    Collector c(limits, kCollectorUserAgent);
    Stream s = shoutcastStream(p.srv->port(), version, std::move(pass));
    s.SID = sid;
    p.r = c.Poll(Context{}, s);
    return p;
}

// The version in cfg decides both how the server answers and which stream type is polled, so the
// two cannot disagree. Server ID and limits keep the defaults of pollWith. A password other than
// "secret" is how the tests reach the public statistics.
Polled poll(const ShoutcastConfig& cfg, std::string pass = "secret") {
    return pollWith(testing::shoutcastHandler(cfg), cfg.version, std::move(pass));
}

// Holds what an admin page must yield whichever way it was transported. The second listener's IP
// is left to the callers, since v2 takes it from the forwarded-for list and v1 from the hostname.
// A failed ASSERT here leaves only this helper; the calling test goes on.
void expectAdminFigures(const Polled& p, const std::string& what) {
    const Sample& s = p.r.sample;
    ASSERT_TRUE(s.Online) << what << ": " << s.Err;
    EXPECT_EQ(s.Err, "") << what;
    EXPECT_EQ(s.StreamID, "sc");
    EXPECT_EQ(s.Listeners, 2) << what;
    EXPECT_EQ(s.Peak, 5) << what;
    EXPECT_EQ(s.Bitrate, 128) << what;
    EXPECT_EQ(s.Song, "Artist - Title") << what;
    // The size is asserted first because both rows are indexed below.
    ASSERT_EQ(p.r.listeners.size(), 2u) << what;
    const Listener& a = p.r.listeners[0];
    EXPECT_EQ(a.Key, "sc|sc|77");
    EXPECT_EQ(a.IP, "203.0.113.9");
    EXPECT_EQ(a.Agent, "VLC/3.0.18");
    EXPECT_EQ(a.Connected, 120);
    const Listener& b = p.r.listeners[1];
    EXPECT_EQ(b.Key, "sc|sc|198.51.100.4:1");  // no uid: hostname and position
    EXPECT_EQ(b.Agent, "Winamp/5.9");
    EXPECT_EQ(b.Connected, 30);
}

// The blanks and the line break around the title must be gone from the recorded song. A single
// recorded path shows that a complete admin page needs no second request.
TEST(PollShoutcast, V2AdminPageGivesFiguresAndListeners) {
    ShoutcastConfig cfg;
    cfg.title = "  Artist - Title \n";
    auto p = poll(cfg);
    expectAdminFigures(p, "v2");
    EXPECT_EQ(p.r.listeners[1].IP, "192.0.2.1");  // first address of the forwarded-for list
    ASSERT_EQ(p.srv->paths().size(), 1u);
    EXPECT_EQ(p.srv->paths()[0], "/admin.cgi?sid=1&mode=viewxml");
}

// The v1 admin path carries no sid, although the stream has one set.
TEST(PollShoutcast, V1AdminPageGivesFiguresAndListeners) {
    ShoutcastConfig cfg;
    cfg.version = 1;
    auto p = poll(cfg);
    expectAdminFigures(p, "v1");
    EXPECT_EQ(p.r.listeners[1].IP, "198.51.100.4");  // v1 has no forwarded-for: the hostname
    EXPECT_EQ(p.srv->paths()[0], "/admin.cgi?mode=viewxml");
}

// The same figures must come out of each transport, so every row reuses expectAdminFigures. The
// time check matters most for the connection that stays open: a client that simply waited for the
// server to close would not finish.
TEST(PollShoutcast, OddTransportsGiveTheSameAnswer) {
    struct Case {
        std::string name;
        int version;
        bool icy, chunked, keepOpen;
    };
    const Case cases[] = {
        {"v1 with ICY 200 OK and LF LF", 1, true, false, false},
        {"v2 chunked", 2, false, true, false},
        {"v1 chunked", 1, false, true, false},
        {"v2 keeps the connection open", 2, false, false, true},
    };
    for (const Case& c : cases) {
        ShoutcastConfig cfg;
        cfg.version = c.version;
        cfg.icyStatus = c.icy;
        cfg.chunked = c.chunked;
        cfg.keepOpen = c.keepOpen;
        CollectorLimits limits;
        // Shorter than the 3 seconds checked below, so that even a poll that used up this limit on
        // one exchange would stay inside the check.
        limits.request = milliseconds(700);
        limits.maxListenerList = size_t{1} << 20;
        auto start = Clock::now();
        auto p = pollWith(testing::shoutcastHandler(cfg), c.version, "secret", 1, limits);
        expectAdminFigures(p, c.name);
        EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 3.0) << c.name;
    }
}

// A server ID of 0 counts as not set: the path must ask for sid=1, and the answer is then read as
// usual.
TEST(PollShoutcast, ServerIdZeroAsksForOne) {
    ShoutcastConfig cfg;
    auto p = pollWith(testing::shoutcastHandler(cfg), 2, "secret", 0);
    expectAdminFigures(p, "sid 0");
    EXPECT_EQ(p.srv->paths()[0], "/admin.cgi?sid=1&mode=viewxml");
}

// When the admin page reports listeners but carries no rows, a second request fetches them. That
// request has sid=1 in its path for v1 too, unlike the v1 admin page, and must send the password
// again.
TEST(PollShoutcast, ListenersOnlyOnTheListenerPage) {
    for (int version : {2, 1}) {
        ShoutcastConfig cfg;
        cfg.version = version;
        cfg.listenersOnlyOnPage3 = true;
        auto p = poll(cfg);
        expectAdminFigures(p, "page 3, v" + std::to_string(version));
        ASSERT_EQ(p.srv->paths().size(), 2u);
        EXPECT_EQ(p.srv->paths()[1], "/admin.cgi?sid=1&mode=viewxml&page=3");
        EXPECT_EQ(p.srv->requests()[1].header("Authorization"), "Basic YWRtaW46c2VjcmV0");  // admin:secret
        EXPECT_TRUE(p.r.listed);
    }
}

// With a count of 0 there is nothing to fetch, so exactly one request is expected. The result
// still counts as listed, which keeps "nobody listens" apart from "listeners unknown".
TEST(PollShoutcast, NoListenerPageWhenNobodyListens) {
    ShoutcastConfig cfg;
    cfg.listenersOnlyOnPage3 = true;
    cfg.current = 0;
    auto p = poll(cfg);
    ASSERT_TRUE(p.r.sample.Online) << p.r.sample.Err;
    EXPECT_EQ(p.r.sample.Listeners, 0);
    EXPECT_TRUE(p.r.listeners.empty());
    EXPECT_TRUE(p.r.listed) << "an empty list is a list";
    EXPECT_EQ(p.srv->paths().size(), 1u);
}

// The second page is optional. Whether it is refused, is HTML instead of XML or is no HTTP at all,
// the stream stays online with the count of 2 from the first page and an empty Err. Only listed
// tells that the rows are unknown.
TEST(PollShoutcast, ListenerPageThatFailsLeavesTheCounts) {
    for (std::string page3 : {testing::httpReply(401, "Unauthorized", "text/html", "no"),
                              testing::httpReply(200, "OK", "text/html", "<html><body>Listeners</body></html>"),
                              std::string("garbage without header end")}) {
        ShoutcastConfig cfg;
        cfg.listenersOnlyOnPage3 = true;
        auto inner = testing::shoutcastHandler(cfg);
        // Replaces the answer to the page=3 request alone; everything else goes to the normal
        // handler, so the admin page itself succeeds. Both values are captured by copy because the
        // server, and the handler with it, outlives this loop body's temporaries.
        auto p = pollWith(
            [inner, page3](const FakeRequest& req) {
                if (req.path.find("page=3") != std::string::npos) return FakeReply{page3};
                return inner(req);
            },
            2);
        ASSERT_TRUE(p.r.sample.Online) << p.r.sample.Err;
        EXPECT_EQ(p.r.sample.Err, "");
        EXPECT_EQ(p.r.sample.Listeners, 2);
        EXPECT_TRUE(p.r.listeners.empty());
        EXPECT_FALSE(p.r.listed) << "counts without the listeners";
    }
}

// The page says 0 listeners but still carries two rows. The rows win, so Listeners becomes 2 and
// agrees with the list.
TEST(PollShoutcast, RowCountStandsInForZeroListeners) {
    ShoutcastConfig cfg;
    cfg.current = 0;
    auto p = poll(cfg);
    ASSERT_TRUE(p.r.sample.Online) << p.r.sample.Err;
    EXPECT_EQ(p.r.sample.Listeners, 2);
    EXPECT_EQ(p.r.listeners.size(), 2u);
}

// Online means that the server answered with a readable page, not that a source is connected:
// STREAMSTATUS 0 does not make the sample offline, and an empty BITRATE reads as 0.
TEST(PollShoutcast, StreamWithoutSourceIsStillOnline) {
    auto p = pollWith(
        [](const FakeRequest&) {
            return FakeReply{testing::httpReply(200, "OK", "text/xml",
                                                "<SHOUTCASTSERVER><CURRENTLISTENERS>0</CURRENTLISTENERS>"
                                                "<STREAMSTATUS>0</STREAMSTATUS><BITRATE></BITRATE><SONGTITLE/>"
                                                "</SHOUTCASTSERVER>")};
        },
        2);
    EXPECT_TRUE(p.r.sample.Online) << p.r.sample.Err;
    EXPECT_EQ(p.r.sample.Bitrate, 0);
}

// The refused admin page leads to a second request for the JSON statistics, which must not carry
// the password. The title keeps its outer blanks here, while the admin page's title is trimmed. No
// Err remains once the fallback succeeds.
TEST(PollShoutcast, WrongPasswordOnV2FallsBackToPublicStatistics) {
    ShoutcastConfig cfg;
    cfg.title = " Public Title ";
    auto p = poll(cfg, "wrong");
    ASSERT_TRUE(p.r.sample.Online) << p.r.sample.Err;
    EXPECT_EQ(p.r.sample.Err, "");
    EXPECT_EQ(p.r.sample.Listeners, 2);
    EXPECT_EQ(p.r.sample.Peak, 5);
    EXPECT_EQ(p.r.sample.Bitrate, 128);  // sent as the text "128"
    EXPECT_EQ(p.r.sample.Song, " Public Title ");  // as given
    EXPECT_TRUE(p.r.listeners.empty());
    EXPECT_FALSE(p.r.listed) << "the public statistics name nobody";
    ASSERT_EQ(p.srv->paths().size(), 2u);
    EXPECT_EQ(p.srv->paths()[1], "/stats?sid=1&json=1");
    EXPECT_EQ(p.srv->requests()[1].header("Authorization"), "");
}

// The line is split at its first six commas only. Field 1 gives 12 listeners, field 3 the peak of
// 40 and field 6 the bitrate of 128; everything after that is the title, so its own comma survives
// and its outer blanks are trimmed.
TEST(PollShoutcast, WrongPasswordOnV1FallsBackToSevenHtml) {
    ShoutcastConfig cfg;
    cfg.version = 1;
    cfg.sevenHtml = "12,1,40,100,9,128, Song, with a comma ";
    auto p = poll(cfg, "wrong");
    ASSERT_TRUE(p.r.sample.Online) << p.r.sample.Err;
    EXPECT_EQ(p.r.sample.Listeners, 12);
    EXPECT_EQ(p.r.sample.Peak, 40);
    EXPECT_EQ(p.r.sample.Bitrate, 128);
    EXPECT_EQ(p.r.sample.Song, "Song, with a comma");
    EXPECT_TRUE(p.r.listeners.empty());
    EXPECT_FALSE(p.r.listed) << "7.html names nobody";
    EXPECT_EQ(p.srv->paths()[1], "/7.html");
}

// If the fallback fails as well, the sample reports the first failure, since that one names what
// to check in the settings. Six fields in 7.html are not enough, because the title field is
// missing.
TEST(PollShoutcast, FailedFallbackReportsTheAdminFailure) {
    struct Case {
        std::string name;
        ShoutcastConfig cfg;
        std::string err;
    };
    ShoutcastConfig sixFields;
    sixFields.version = 1;
    sixFields.sevenHtml = "12,1,40,100,9,128";
    ShoutcastConfig noPublic;
    noPublic.publicStats = false;
    const Case cases[] = {
        {"7.html with six fields", sixFields, "admin HTTP 401 (check admin password / SID)"},
        {"public statistics missing", noPublic, "admin HTTP 401 (check admin password / SID)"},
    };
    for (const Case& c : cases) {
        auto p = poll(c.cfg, "wrong");
        EXPECT_FALSE(p.r.sample.Online) << c.name;
        EXPECT_EQ(p.r.sample.Err, c.err) << c.name;
        EXPECT_TRUE(p.r.listeners.empty());
    }
    // A wrong server ID: the v2 server answers 400 to the admin page and the statistics.
    ShoutcastConfig cfg;
    // Server ID 7 is not the one the imitation server serves, so the right password does not help
    // and the status in the message is 400 instead of 401.
    auto p = pollWith(testing::shoutcastHandler(cfg), 2, "secret", 7);
    EXPECT_EQ(p.r.sample.Err, "admin HTTP 400 (check admin password / SID)");
}

// A list over its limit makes the poll fail as a whole. Neither a shortened list nor the public
// statistics may take its place, and the limit holds for the admin page and for the separate
// listener page alike.
TEST(PollShoutcast, ListenerListOverItsLimitFailsThePoll) {
    ShoutcastConfig many;
    many.rows.clear();
    for (int i = 0; i < 12'000; ++i) {
        many.rows.push_back({fmt::format("10.0.{}.{}", i >> 8, i & 255), "VLC/3.0.18 LibVLC/3.0.18", std::to_string(i), "", i});
    }
    many.current = int64_t(many.rows.size());
    ShoutcastConfig onPage3 = many;
    onPage3.listenersOnlyOnPage3 = true;
    CollectorLimits tight;
    tight.maxListenerList = size_t{1} << 20;
    CollectorLimits roomy;
    roomy.maxListenerList = size_t{4} << 20;
    // Checks the test's own premise: the generated page must lie between the two limits, with 1000
    // bytes to spare below the larger one. If the row format changed size, this would say so
    // before the cases mislead.
    ASSERT_GT(testing::shoutcastAdminXML(many, true, true).size(), tight.maxListenerList);
    ASSERT_LT(testing::shoutcastAdminXML(many, true, true).size() + 1000, roomy.maxListenerList);
    struct Case {
        std::string name;
        ShoutcastConfig cfg;
        CollectorLimits limits;
        std::string err;  // empty: every listener comes
    };
    const Case cases[] = {
        {"admin page within", many, roomy, ""},
        {"admin page over", many, tight, "listener list larger than 1 MiB"},
        {"listener page over", onPage3, tight, "listener list larger than 1 MiB"},
    };
    for (const Case& c : cases) {
        // The public statistics answer too: they must not stand in for a list that was too large.
        auto p = pollWith(testing::shoutcastHandler(c.cfg), 2, "secret", 1, c.limits);
        if (!c.err.empty()) {
            EXPECT_FALSE(p.r.sample.Online) << c.name;
            EXPECT_EQ(p.r.sample.Err, c.err) << c.name;
            EXPECT_TRUE(p.r.listeners.empty()) << c.name;
            continue;
        }
        ASSERT_TRUE(p.r.sample.Online) << c.name << ": " << p.r.sample.Err;
        EXPECT_EQ(p.r.listeners.size(), c.cfg.rows.size()) << c.name;
    }
}

// No HTTP exchange takes place here, so the error must come from connecting.
TEST(PollShoutcast, UnreachableServerReportsTheConnectFailure) {
    int port;
    {
        // The inner scope destroys the server before the poll, which leaves a port number that was
        // just in use and on which it no longer listens.
        FakeServer gone([](const FakeRequest&) { return FakeReply{}; });
        port = gone.port();
    }
    Collector c(milliseconds(12000), kCollectorUserAgent);
    PollResult r = c.Poll(Context{}, shoutcastStream(port, 2));
    EXPECT_FALSE(r.sample.Online);
    // Searching for "onnect" accepts the word with a capital or a small first letter.
    EXPECT_NE(r.sample.Err.find("onnect"), std::string::npos) << r.sample.Err;
}

// One bad text must damage only itself. The poison goes into the title and the first row's agent,
// and the counts, the key, the connected time and the whole second row must come out unchanged.
TEST(PollShoutcast, OnePoisonedAgentOrTitleKeepsTheStreamOnline) {
    for (const testing::PoisonedText& p : testing::PoisonedTexts()) {
        for (int version : {2, 1}) {
            const std::string what = p.name + " in v" + std::to_string(version);
            ShoutcastConfig cfg;
            cfg.version = version;
            // The poisoned texts are already in the form they have on the wire, such as "A&#0;B".
            // Escaping them again would turn the reference into plain text and the case would test
            // nothing.
            cfg.textsAsGiven = true;
            cfg.title = p.xml;
            cfg.rows[0].agent = p.xml;
            auto admin = poll(cfg);
            ASSERT_TRUE(admin.r.sample.Online) << what << ": " << admin.r.sample.Err;
            EXPECT_EQ(admin.r.sample.Song, p.want) << what;
            EXPECT_EQ(admin.r.sample.Listeners, 2) << what;
            ASSERT_EQ(admin.r.listeners.size(), 2u) << what;
            EXPECT_EQ(admin.r.listeners[0].Agent, p.want) << what;
            EXPECT_EQ(admin.r.listeners[0].Key, "sc|sc|77") << what;
            EXPECT_EQ(admin.r.listeners[0].Connected, 120) << what;
            const std::string ip = version == 2 ? "192.0.2.1" : "198.51.100.4";  // v1 sends no forwarded-for
            // Compares the complete record, so a shift in any field of the untouched row shows up.
            EXPECT_EQ(admin.r.listeners[1], (Listener{"sc|sc|198.51.100.4:1", ip, "Winamp/5.9", 30})) << what;

            // The public statistics: JSON for v2, the plain 7.html for v1.
            if (version == 1 && p.escaped) continue;
            cfg.title = version == 2 ? p.json : p.xml;
            auto pub = poll(cfg, "wrong");
            ASSERT_TRUE(pub.r.sample.Online) << what << " public: " << pub.r.sample.Err;
            EXPECT_EQ(pub.r.sample.Song, p.want) << what << " public";
            EXPECT_EQ(pub.r.sample.Listeners, 2) << what << " public";
            EXPECT_EQ(pub.r.sample.Bitrate, 128) << what << " public";
        }
    }
}

// Each answer is broken in a different place: the header, the XML, the chunk size or the end of
// the exchange. The sample must be offline with an error naming that place, and no listeners may
// be kept from a half-read page.
TEST(PollShoutcast, BadAnswersGiveOfflineSamplesWithinTheLimits) {
    struct Case {
        std::string name;
        FakeReply reply;
        std::string errPart;
    };
    FakeReply silent;
    silent.silent = true;
    FakeReply endless{"HTTP/1.0 200 OK\r\n\r\n<SHOUTCASTSERVER><SONGTITLE>"};
    endless.endless = true;
    // The lying chunk announces ffff, that is 65535 bytes, and sends only the start of a page.
    // Decoding keeps what came, so the failure shows up in the XML parser and not as a transport
    // error.
    const Case cases[] = {
        {"garbage", FakeReply{"\x16\x03\x01 not http at all"}, "no HTTP header terminator in response"},
        {"header without end", FakeReply{"HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n"},
         "no HTTP header terminator in response"},
        {"truncated page",
         FakeReply{testing::httpReply(200, "OK", "text/xml", "<SHOUTCASTSERVER><CURRENTLISTENERS>3</CURRENT")},
         "parse viewxml: "},
        {"page cut short after a poisoned title",
         FakeReply{testing::httpReply(200, "OK", "text/xml", "<SHOUTCASTSERVER><SONGTITLE>\xe9t\xe9</SONGTITLE><BITRA")},
         "parse viewxml: xml: "},
        {"chunk size that lies",
         FakeReply{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffff\r\n<SHOUTCASTSERVER><CURRENTLISTENERS>"},
         "parse viewxml: "},
        {"never answers", silent, "i/o timeout"},
        {"endless page", endless, "listener list larger than 1 MiB"},
    };
    for (const Case& c : cases) {
        CollectorLimits limits;
        limits.request = milliseconds(700);
        limits.maxListenerList = size_t{1} << 20;
        auto start = Clock::now();
        // The same reply answers every request, so the public statistics cannot rescue the poll.
        // The reply is copied into the handler because the server keeps using it on its own.
        auto p = pollWith([reply = c.reply](const FakeRequest&) { return reply; }, 2, "secret", 1, limits);
        double took = std::chrono::duration<double>(Clock::now() - start).count();
        EXPECT_FALSE(p.r.sample.Online) << c.name;
        // Only part of the message is compared, since the parser's own wording follows the prefix.
        EXPECT_NE(p.r.sample.Err.find(c.errPart), std::string::npos) << c.name << ": " << p.r.sample.Err;
        EXPECT_TRUE(p.r.listeners.empty()) << c.name;
        // Two exchanges at most (admin page and fallback), each bounded by the
        // 0.7 s limit or its cap (1 MiB of listener list, 16 MiB otherwise). Without them a case never ends; the
        // wide margin is for sanitizer builds on a machine busy with other tests.
        EXPECT_LT(took, 30.0) << c.name;
    }
}

}  // namespace
}  // namespace sonarik
