// pollIcecast through Collector::Poll against a scripted server that serves
// real icecast2 2.4.4 answers (and variations of them) on the three paths.
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "collect/collector.h"
#include "collect/fake_server.h"
#include "collect/icecast_fixtures.h"
#include "collect/poisoned_texts.h"

namespace sonarik {
namespace {

using testing::FakeReply;
using testing::FakeRequest;
using testing::FakeServer;
using testing::httpReply;
using testing::IcecastFixture;
using testing::Icecast25Fixture;
using testing::IcecastPages;
using testing::icecastHandler;


// Each test writes the bodies of the listener list, the statistics and the status page, polls them
// once or more, and checks the PollResult field by field. The listener list decides whether the
// poll succeeds: a bad one gives an offline sample with Err set. The other two pages only fill in
// peak, bitrate and song, and the stream stays online when they are empty, malformed or refused.
// Most tests go through poll(), which hands back the server together with the result; those with
// special replies, credentials or threads set up their own. No test depends on another's server or
// port.
struct Polled {
    // Tests unpack this struct as [srv, r], so the order of the fields matters. Holding the server
    // by pointer keeps it alive, at one address, after poll() returns, so that its recorded
    // requests can still be read.
    std::unique_ptr<FakeServer> srv;
    PollResult r;
};

// The server has to exist before the stream is built, because the stream needs the port it listens
// on. The Collector ends with this call; only the server and the result go back to the test.
Polled poll(const IcecastPages& pages, const std::string& mount) {
    Polled p;
    p.srv = std::make_unique<FakeServer>(icecastHandler(pages));
    Collector c(std::chrono::milliseconds(12000), kCollectorUserAgent);
    p.r = c.Poll(Context{}, testing::IcecastStreamAt(p.srv->port(), mount));
    return p;
}

TEST(PollIcecast, RealAnswersGiveListenersPeakBitrateAndTitle) {
    IcecastPages p{IcecastFixture("listclients.xml"), IcecastFixture("stats.xml"), IcecastFixture("status-json.json")};
    auto [srv, r] = poll(p, "/live");
    EXPECT_TRUE(r.sample.Online);
    EXPECT_EQ(r.sample.Err, "");
    EXPECT_EQ(r.sample.StreamID, "st1");
    EXPECT_FALSE(r.sample.Time.IsZero());
    EXPECT_EQ(r.sample.Listeners, 4);
    // The fixture's listener_peak is the only source of this 4; StatisticsRules covers which
    // element wins when both are there.
    EXPECT_EQ(r.sample.Peak, 4);  // from listener_peak: Icecast 2.4 sends no peak_listeners
    EXPECT_EQ(r.sample.Bitrate, 64);
    EXPECT_EQ(r.sample.Song, "Sine 440 Hz on /live");
    ASSERT_EQ(r.listeners.size(), 4u);
    EXPECT_TRUE(r.listed);
    // A key joins stream id, "ice", mount and the listener's own ID. The 13 is the server's number
    // for the client and not a position in the list.
    EXPECT_EQ(r.listeners[0].Key, "st1|ice|/live|13");
    EXPECT_EQ(r.listeners[0].IP, "127.0.0.2");
    EXPECT_EQ(r.listeners[0].Agent, "VLC/3.0.18 LibVLC/3.0.18");
    EXPECT_EQ(r.listeners[0].Connected, 9);
    EXPECT_EQ(r.listeners[3].Key, "st1|ice|/live|21");
    // The poll itself leaves Country empty.
    EXPECT_EQ(r.listeners[3].Country, "");
    // The order is fixed: the list first, then the statistics, then the status page. The mount
    // goes into the query with its slash unescaped.
    std::vector<std::string> paths = srv->paths();
    ASSERT_EQ(paths.size(), 3u);
    EXPECT_EQ(paths[0], "/admin/listclients?mount=/live");
    EXPECT_EQ(paths[1], "/admin/stats");
    EXPECT_EQ(paths[2], "/status-json.xsl");
    EXPECT_EQ(srv->requests()[0].header("Authorization"), "Basic YWRtaW46cHc=");
    EXPECT_EQ(srv->requests()[1].header("Authorization"), "Basic YWRtaW46cHc=");
    // The credentials go to the two admin paths only; the status page is requested without them.
    EXPECT_EQ(srv->requests()[2].header("Authorization"), "");
}

// The fixtures' statistics must be matched to /live.ogg and not to /live, whose bitrate is 64 in
// the test above.
TEST(PollIcecast, VorbisAudioBitrateInBitPerSecondIsKbit) {
    IcecastPages p{"<icestats><source mount=\"/live.ogg\"><Listeners>0</Listeners></source></icestats>",
                   IcecastFixture("stats.xml"), IcecastFixture("status-json.json")};
    auto [srv, r] = poll(p, "/live.ogg");
    EXPECT_TRUE(r.sample.Online);
    EXPECT_EQ(r.sample.Bitrate, 48);  // audio_bitrate 48000
    // The list names no listener for this mount, yet the peak is 1: it comes from the statistics
    // and is not raised or lowered to fit the current count.
    EXPECT_EQ(r.sample.Peak, 1);
    EXPECT_EQ(r.sample.Song, "Sine /live.ogg");
}

TEST(PollIcecast, SpecialCharactersSurvive) {
    IcecastPages p{IcecastFixture("escaped-chars/listclients.xml"), IcecastFixture("escaped-chars/stats.xml"),
                   IcecastFixture("escaped-chars/status-json.json")};
    auto [srv, r] = poll(p, "/live");
    ASSERT_TRUE(r.sample.Online) << r.sample.Err;
    // The source client sent "&#8211;" as text: it is shown as the dash it stands for.
    EXPECT_EQ(r.sample.Song, "Mot\xC3\xB6rhead \xE2\x80\x93 Ace of Spades & \"More\" <live>");
    ASSERT_EQ(r.listeners.size(), 1u);
    // The literal is split before "c" and "d" because a \x escape takes in all hex digits that
    // follow: \xAFc would be read as one value that is too large for a char.
    EXPECT_EQ(r.listeners[0].Agent, "Agent \"quoted\" & <angle> \xC3\x9Cn\xC3\xAF" "c\xC3\xB8" "d\xC3\xA9/1.0");
}

// Covers two rules: how the count is settled when the list contradicts itself, and where a key's
// last part comes from when IDs are missing.
TEST(PollIcecast, ListenerCountAndIdRules) {
    IcecastPages p;
    p.listclients =
        "<icestats><source mount=\"/live\"><listeners>0</listeners>"
        "<listener id=\"7\"><ID>42</ID><IP>10.0.0.1</IP></listener>"
        "<listener id=\"7\"><IP>10.0.0.2</IP></listener>"
        "<listener><IP>10.0.0.5</IP><Connected>12</Connected></listener>"
        "</source></icestats>";
    auto [srv, r] = poll(p, "/live");
    ASSERT_TRUE(r.sample.Online) << r.sample.Err;
    // The listeners element says 0 but three entries follow, so the entries win.
    // MountChoosesTheExactSource has the reverse, a stated 2 with a single entry, and there the
    // stated number stands.
    EXPECT_EQ(r.sample.Listeners, 3);
    ASSERT_EQ(r.listeners.size(), 3u);
    // The ID element goes before the id attribute, so the first entry gets 42 although its
    // attribute is 7. The second has only the attribute and gets 7.
    EXPECT_EQ(r.listeners[0].Key, "st1|ice|/live|42");
    EXPECT_EQ(r.listeners[1].Key, "st1|ice|/live|7");
    // With neither form of ID the key falls back to the address and the entry's zero-based
    // position, here 2 for the third entry. The position keeps apart two such listeners that share
    // an address.
    EXPECT_EQ(r.listeners[2].Key, "st1|ice|/live|10.0.0.5:2");
    EXPECT_EQ(r.listeners[2].Connected, 12);
}

TEST(PollIcecast, OverlongServerTextsAreCutOnACharacterBoundary) {
    std::string agent = "a";  // then two-byte characters: 1 KiB falls inside one
    for (int i = 0; i < 3000; ++i) agent += "\xc3\xa9";
    const std::string id(5000, '9'), title(2'000'000, 't');
    IcecastPages p;
    p.listclients = "<icestats><source mount=\"/live\"><listeners>1</listeners><listener><ID>" + id +
                    "</ID><IP>10.0.0.1</IP><UserAgent>" + agent + "</UserAgent></listener></source></icestats>";
    p.stats = "<icestats><source mount=\"/live\"><title>" + title + "</title></source></icestats>";
    auto [srv, r] = poll(p, "/live");
    ASSERT_TRUE(r.sample.Online) << r.sample.Err;
    // The title is plain ASCII, so the cut falls at exactly 1024 bytes out of 2,000,000.
    EXPECT_EQ(r.sample.Song, title.substr(0, 1024));
    ASSERT_EQ(r.listeners.size(), 1u);
    // After the leading "a" the two-byte characters start at odd offsets. The one at 1023 would
    // need byte 1024 as well, one past the limit, so it is dropped whole and 1023 bytes remain.
    EXPECT_EQ(r.listeners[0].Agent, agent.substr(0, 1023));
    // The limit holds for the whole key: the prefix "st1|ice|/live|" takes 14 bytes, which leaves
    // 1010 of the ID's 5000 digits.
    EXPECT_EQ(r.listeners[0].Key, ("st1|ice|/live|" + id).substr(0, 1024));
    EXPECT_EQ(r.listeners[0].IP, "10.0.0.1");
}

TEST(PollIcecast, MountChoosesTheExactSource) {
    // /live.ogg stands first on purpose: taking the first source, or one whose mount merely begins
    // with /live, would give 1 listener instead of 2.
    std::string two =
        "<icestats><source mount=\"/live.ogg\"><Listeners>1</Listeners><listener><ID>1</ID></listener></source>"
        "<source mount=\"/live\"><Listeners>2</Listeners><listener><ID>2</ID></listener></source></icestats>";
    struct Case {
        std::string mount, key;
        int64_t listeners;
    };
    const Case cases[] = {
        {"/live", "st1|ice|/live|2", 2},
        {"", "st1|ice|/live.ogg|1", 1},  // no mount: the first source, whose mount the key carries
    };
    for (const Case& c : cases) {
        auto [srv, r] = poll(IcecastPages{two, "", ""}, c.mount);
        ASSERT_TRUE(r.sample.Online) << r.sample.Err;
        EXPECT_EQ(r.sample.Listeners, c.listeners) << c.mount;
        ASSERT_EQ(r.listeners.size(), 1u);
        EXPECT_EQ(r.listeners[0].Key, c.key);
    }
}

// A well-formed list that lacks the mount is no error. The 5 listeners of /other must not be
// credited to /missing.
TEST(PollIcecast, ListWithoutTheMountIsOnlineWithNobody) {
    IcecastPages p{"<icestats><source mount=\"/other\"><Listeners>5</Listeners></source></icestats>",
                   IcecastFixture("stats.xml"),
                   "{\"icestats\":{\"source\":[{\"listenurl\":\"http://h/other\",\"title\":\"T\",\"bitrate\":96}]}}"};
    auto [srv, r] = poll(p, "/missing");
    EXPECT_TRUE(r.sample.Online);
    EXPECT_EQ(r.sample.Err, "");
    EXPECT_EQ(r.sample.Listeners, 0);
    EXPECT_TRUE(r.listeners.empty());
    // Unlike the status page, the statistics have no fallback to another source when a mount was
    // asked for and is not there.
    EXPECT_EQ(r.sample.Peak, 0);
    EXPECT_EQ(r.sample.Bitrate, 96);  // the status page's first source
    EXPECT_EQ(r.sample.Song, "T");
}

// Zero and blank values count as absent, so the next candidate is tried. The peak comes from
// peak_listeners, then listener_peak; the bitrate from its own element first and from audio_info
// last; the song from the statistics' title, then the status page's title, yp_currently_playing
// and server_name.
TEST(PollIcecast, StatisticsRules) {
    // The list stays the same and valid in all cases, so a difference in the result can only come
    // from the statistics or the status page.
    std::string list = "<icestats><source mount=\"/live\"><Listeners>1</Listeners></source></icestats>";
    auto stats = [](std::string inner) {
        return "<icestats><source mount=\"/live\">" + inner + "</source></icestats>";
    };
    struct Case {
        std::string name, stats, status;
        int64_t peak, bitrate;
        std::string song;
    };
    // Units: audio_bitrate 96 stays 96, while values in bit/s are divided by 1000. Statistics are
    // taken whole or not at all: in the last case a valid listener_peak of 4 is lost because
    // "128k" beside it is not a number, and the peak stays 0. The status page may hold one source
    // object or an array of them; a bitrate given there as text is ignored.
    const Case cases[] = {
        {"audio_info bitrate when the three are 0",
         stats("<bitrate>0</bitrate><audio_bitrate>0</audio_bitrate><ice-bitrate>0</ice-bitrate>"
               "<audio_info>channels=2;samplerate=44100;bitrate=128</audio_info>"),
         "", 0, 128, ""},
        {"bitrate before audio_bitrate and ice-bitrate",
         stats("<bitrate>192</bitrate><audio_bitrate>64000</audio_bitrate><ice-bitrate>32</ice-bitrate>"), "", 0, 192, ""},
        {"audio_bitrate below 1000 is already kbit/s", stats("<audio_bitrate>96</audio_bitrate>"), "", 0, 96, ""},
        {"peak_listeners before listener_peak",
         stats("<peak_listeners>9</peak_listeners><listener_peak>4</listener_peak>"), "", 9, 0, ""},
        {"peak_listeners 0 falls back to listener_peak",
         stats("<peak_listeners>0</peak_listeners><listener_peak>4</listener_peak>"), "", 4, 0, ""},
        {"title of blanks leaves the status page's title",
         stats("<title>   </title>"), "{\"icestats\":{\"source\":{\"title\":\"From JSON\"}}}", 0, 0, "From JSON"},
        {"title trimmed", stats("<title>  A - B \n</title>"), "", 0, 0, "A - B"},
        {"single status object, bitrate as text ignored", stats(""),
         "{\"icestats\":{\"source\":{\"listenurl\":\"http://h/live\",\"bitrate\":\"128\",\"server_name\":\"S\"}}}", 0, 0,
         "S"},
        {"status page song order", stats(""),
         "{\"icestats\":{\"source\":{\"yp_currently_playing\":\"YP\",\"server_name\":\"S\",\"title\":\"\"}}}", 0, 0,
         "YP"},
        {"status page source chosen by listenurl", stats(""),
         "{\"icestats\":{\"source\":[{\"listenurl\":\"http://h/a\",\"title\":\"A\"},"
         "{\"listenurl\":\"http://h/live\",\"title\":\"L\",\"bitrate\":64}]}}",
         0, 64, "L"},
        {"statistics that do not decode change nothing", "<icestats><source mount=\"/live\"><listener_peak>x",
         "", 0, 0, ""},
        {"statistics with a non-number change nothing",
         stats("<listener_peak>4</listener_peak><bitrate>128k</bitrate>"), "", 0, 0, ""},
    };
    for (const Case& c : cases) {
        auto [srv, r] = poll(IcecastPages{list, c.stats, c.status}, "/live");
        ASSERT_TRUE(r.sample.Online) << c.name << ": " << r.sample.Err;
        EXPECT_EQ(r.sample.Peak, c.peak) << c.name;
        EXPECT_EQ(r.sample.Bitrate, c.bitrate) << c.name;
        EXPECT_EQ(r.sample.Song, c.song) << c.name;
    }
}

// A refused or unreadable listener list gives an offline sample with nothing in it, not even the
// entries read before the text broke off.
TEST(PollIcecast, FailuresOfTheListenerListFailThePoll) {
    struct Case {
        std::string name;
        IcecastPages pages;
        // Only the beginning is compared, because the parser's own detail may follow it.
        std::string errPrefix;
    };
    const Case cases[] = {
        {"401", IcecastPages{IcecastFixture("listclients-401.html"), "", "", 401},
         "401 unauthorized (check admin user/password)"},
        {"unknown mount", IcecastPages{IcecastFixture("listclients-nomount.xml"), "", "", 400}, "HTTP 400"},
        {"not XML", IcecastPages{"You need to authenticate", "", ""}, "parse listclients: "},
        {"not XML, nor UTF-8", IcecastPages{"\xff\xfeYou need\x01 to authenticate\xc0", "", ""},
         "parse listclients: xml: "},
        {"cut short after a poisoned agent",
         IcecastPages{"<icestats><source mount=\"/live\"><listener><UserAgent>\xe9</UserAgent>", "", ""},
         "parse listclients: xml: "},
        {"truncated", IcecastPages{IcecastFixture("listclients.xml").substr(0, 300), "", ""}, "parse listclients: "},
    };
    for (const Case& c : cases) {
        auto [srv, r] = poll(c.pages, "/live");
        EXPECT_FALSE(r.sample.Online) << c.name;
        EXPECT_TRUE(r.sample.Err.starts_with(c.errPrefix)) << c.name << ": " << r.sample.Err;
        EXPECT_TRUE(r.listeners.empty()) << c.name;
        // An empty listeners vector would also fit a mount with nobody on it. listed tells the two
        // apart: it is false here and true after the successful poll of the first test.
        EXPECT_FALSE(r.listed) << c.name;
        EXPECT_EQ(r.sample.Listeners, 0) << c.name;
        EXPECT_EQ(r.sample.Song, "") << c.name;
    }
}

// s with its one occurrence of what replaced by with; the test fails when what is missing.
std::string replaced(std::string s, const std::string& what, const std::string& with) {
    size_t at = s.find(what);
    // EXPECT and not ASSERT, since ASSERT_* can only be used in functions returning void. The test
    // therefore runs on, and the check below keeps replace() from throwing on npos.
    EXPECT_NE(at, std::string::npos) << "fixture lacks " << what;
    if (at != std::string::npos) s.replace(at, what.size(), with);
    return s;
}

// A clean poll of the same pages serves as the baseline, so the test can show that a bad text
// changes its own field and nothing else.
TEST(PollIcecast, OnePoisonedAgentOrTitleKeepsTheStreamOnline) {
    // Real Icecast 2.5 answers, one listener's agent and the title poisoned.
    const std::string list = Icecast25Fixture("ice25-scenario/listclients.xml");
    const std::string stats = Icecast25Fixture("ice25-scenario/stats.xml");
    const std::string status = Icecast25Fixture("ice25-scenario/status-json.json");
    const std::string agent = "iTunes/12.12 (Macintosh; OS X 13.0)";
    // These two must match the fixtures byte for byte, escapes included: the same title is
    // XML-escaped in the statistics and JSON-escaped on the status page. If a fixture is recorded
    // anew, replaced() fails the test until they are adapted.
    const std::string xmlTitle = "<title>Mot&#xF6;rhead &amp;#8211; Ace of Spades &amp; \"More\" &lt;live&gt;</title>";
    const std::string jsonTitle = "\"title\":\"Mot\xC3\xB6rhead &#8211; Ace of Spades & \\\"More\\\" <live>\"";
    auto [cleanSrv, clean] = poll(IcecastPages{list, stats, status}, "/live");
    ASSERT_TRUE(clean.sample.Online) << clean.sample.Err;
    ASSERT_EQ(clean.listeners.size(), 5u);

    for (const testing::PoisonedText& p : testing::PoisonedTexts()) {
        // The status page keeps its good title here. Had the poisoned title been thrown away
        // instead of repaired, that good one would appear as the song.
        IcecastPages poisoned{replaced(list, agent, p.xml), replaced(stats, xmlTitle, "<title>" + p.xml + "</title>"),
                              status};
        auto [srv, r] = poll(poisoned, "/live");
        ASSERT_TRUE(r.sample.Online) << p.name << ": " << r.sample.Err;
        EXPECT_EQ(r.sample.Err, "") << p.name;
        EXPECT_EQ(r.sample.Song, p.want) << p.name;
        EXPECT_EQ(r.sample.Listeners, 5) << p.name;
        EXPECT_EQ(r.sample.Peak, clean.sample.Peak) << p.name;
        ASSERT_EQ(r.listeners.size(), clean.listeners.size()) << p.name;
        for (size_t i = 0; i < r.listeners.size(); ++i) {
            // Only the poisoned listener's agent is exchanged in the copy; its remaining fields
            // and the other listeners must equal the baseline exactly.
            Listener want = clean.listeners[i];
            if (want.Agent == agent) want.Agent = p.want;
            EXPECT_EQ(r.listeners[i], want) << p.name << ": listener " << i << " agent " << r.listeners[i].Agent;
        }

        // The title from the status page, when the statistics give none.
        IcecastPages fromStatus{list, "", replaced(status, jsonTitle, "\"title\":\"" + p.json + "\""), 200, 404};
        // The statistics answer 404 in this poll, which leaves the stream online and makes the
        // status page the source of the song.
        auto [srv2, r2] = poll(fromStatus, "/live");
        ASSERT_TRUE(r2.sample.Online) << p.name << ": " << r2.sample.Err;
        EXPECT_EQ(r2.sample.Song, p.want) << p.name << " in status-json";
        EXPECT_EQ(r2.listeners.size(), 5u) << p.name << " in status-json";
    }
}

// A listener list of n listeners as icecast2 writes it, some 110 bytes each.
std::string largeListClients(int n) {
    std::string xml = fmt::format("<?xml version=\"1.0\"?>\n<icestats><source mount=\"/live\"><Listeners>{}</Listeners>", n);
    for (int i = 0; i < n; ++i) {
        xml += fmt::format(
            "<listener><IP>10.{}.{}.{}</IP><UserAgent>VLC/3.0.18 LibVLC/3.0.18</UserAgent><Connected>{}</Connected>"
            "<ID>{}</ID></listener>",
            i >> 16, (i >> 8) & 255, i & 255, i % 7200, i + 1);
    }
    return xml + "</source></icestats>";
}

// The same body in chunks of the given size, as a server sends what it does not measure first.
std::string chunkedReply(std::string_view body, size_t chunk) {
    std::string out = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nTransfer-Encoding: chunked\r\n\r\n";
    // chunk must be above 0, or the loop would not advance. substr shortens the last piece to what
    // is left.
    for (size_t at = 0; at < body.size(); at += chunk) {
        std::string_view piece = body.substr(at, chunk);
        // Chunk sizes are written in hexadecimal without a prefix: 65,536 becomes "10000".
        out += fmt::format("{:x}\r\n", piece.size());
        out += piece;
        out += "\r\n";
    }
    // The chunk of size 0 marks the end of the body; without it a complete answer could not be
    // told from one cut off.
    return out + "0\r\n\r\n";
}

TEST(PollIcecast, ListenerListsOfTheLargestStations) {
    const std::string huge = largeListClients(100'000);  // about 11 MB, more than the 8 MiB of other answers
    const std::string small = largeListClients(7'000);   // under 1 MiB
    // Guards for the cases below: if the generated text changed in size, they could pass without
    // reaching the limits they are meant to test.
    ASSERT_GT(huge.size(), size_t{8} << 20);
    ASSERT_LT(small.size(), size_t{1} << 20);
    CollectorLimits tight;  // a small limit, so that the cases over it stay light
    tight.maxListenerList = size_t{1} << 20;
    struct Case {
        std::string name;
        std::string reply;  // the whole answer of /admin/listclients
        CollectorLimits limits;
        size_t listeners;  // 0: the poll fails with err
        std::string err;
    };
    // Each size problem is tried with and without a Content-Length, because a chunked body does
    // not announce its size and can only be measured while it arrives. The default limits must
    // accept the huge list in both forms.
    const Case cases[] = {
        {"100,000 with a length", httpReply(200, "OK", "text/xml", huge), {}, 100'000, ""},
        {"100,000 chunked", chunkedReply(huge, 65'536), {}, 100'000, ""},
        {"under the limit", httpReply(200, "OK", "text/xml", small), tight, 7'000, ""},
        {"over the limit with a length", httpReply(200, "OK", "text/xml", huge), tight, 0,
         "listener list larger than 1 MiB"},
        {"over the limit chunked", chunkedReply(huge, 65'536), tight, 0, "listener list larger than 1 MiB"},
    };
    for (const Case& c : cases) {
        // The handler refers to c, which is sound because the server ends with each pass of the
        // loop. The path is compared by its beginning since the mount follows as a query. The
        // other pages answer 404, which must not take the stream offline.
        FakeServer srv([&](const FakeRequest& req) {
            if (req.path.starts_with("/admin/listclients")) return FakeReply{c.reply};
            return FakeReply{httpReply(404, "Not Found", "text/html", "<html>404</html>")};
        });
        Collector collector(c.limits, kCollectorUserAgent);
        PollResult r = collector.Poll(Context{}, testing::IcecastStreamAt(srv.port(), "/live"));
        if (c.listeners == 0) {
            EXPECT_FALSE(r.sample.Online) << c.name;
            EXPECT_EQ(r.sample.Err, c.err) << c.name;
            EXPECT_TRUE(r.listeners.empty()) << c.name;
            continue;
        }
        ASSERT_TRUE(r.sample.Online) << c.name << ": " << r.sample.Err;
        EXPECT_EQ(r.sample.Listeners, int64_t(c.listeners)) << c.name;
        ASSERT_EQ(r.listeners.size(), c.listeners) << c.name;
        // The last entry is checked because a list cut short would lose its end first.
        const Listener& last = r.listeners.back();
        EXPECT_EQ(last.Key, fmt::format("st1|ice|/live|{}", c.listeners)) << c.name;
        int i = int(c.listeners) - 1;
        EXPECT_EQ(last.IP, fmt::format("10.{}.{}.{}", i >> 16, (i >> 8) & 255, i & 255)) << c.name;
        EXPECT_EQ(last.Connected, i % 7200) << c.name;
    }
}

// An empty user is replaced by admin, while an empty password is sent as it is. The request still
// goes out with a header, and the server's 401 becomes the error.
TEST(PollIcecast, EmptyCredentialsAreStillSent) {
    auto srv = std::make_unique<FakeServer>(
        icecastHandler(IcecastPages{IcecastFixture("listclients-401.html"), "", "", 401}));
    Collector c(std::chrono::milliseconds(12000), kCollectorUserAgent);
    Stream s = testing::IcecastStreamAt(srv->port(), "/live");
    s.AdminUser = "";
    s.AdminPass = "";
    PollResult r = c.Poll(Context{}, s);
    EXPECT_EQ(r.sample.Err, "401 unauthorized (check admin user/password)");
    EXPECT_EQ(srv->requests()[0].header("Authorization"), "Basic YWRtaW46");  // admin:
}

TEST(Poll, OneCollectorServesManyPollsAtOnce) {
    FakeServer ice(icecastHandler(IcecastPages{IcecastFixture("listclients.xml"), IcecastFixture("stats.xml"), IcecastFixture("status-json.json")}));
    FakeServer sc(testing::shoutcastHandler(testing::ShoutcastConfig{}));
    // One const Collector is shared by all threads without a lock, which is the use this test
    // covers.
    const Collector c(std::chrono::milliseconds(12000), kCollectorUserAgent);
    Stream iceStream = testing::IcecastStreamAt(ice.port(), "/live");
    // The helper supplies the id, host and port; type, SID and password are then overwritten to
    // make it a SHOUTcast stream.
    Stream scStream = testing::IcecastStreamAt(sc.port(), "");
    scStream.Type = kShoutcast2;
    scStream.SID = 1;
    scStream.AdminPass = "secret";
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop changes it while the threads run. The rest is
        // captured by reference and outlives them, as they are joined before the test ends.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 4; ++i) {
                // Each thread alternates between the servers, and even and odd threads start on
                // different ones, so both kinds of poll overlap: 16 of each in total.
                bool icecast = (t + i) % 2 == 0;
                PollResult r = c.Poll(Context{}, icecast ? iceStream : scStream);
                // The two servers list different numbers of listeners, 4 and 2, so an answer that
                // reached the wrong poll would not be counted.
                if (r.sample.Online && r.listeners.size() == (icecast ? 4u : 2u)) ++good;
            }
        });
    }
    for (auto& th : threads) th.join();
    // 8 threads with 4 polls each; a single failed or mixed-up poll leaves the count below 32.
    EXPECT_EQ(good.load(), 32);
}

TEST(Poll, UnknownServerTypeGivesOfflineSample) {
    Collector c(std::chrono::milliseconds(12000), kCollectorUserAgent);
    // No server is started for this test: the type alone decides the result, before any answer
    // could matter.
    Stream s = testing::IcecastStreamAt(1, "/live");
    // "Icecast" is among the unknown types because the comparison is case-sensitive.
    for (std::string type : {"Icecast", "", "shoutcast3", "ice\"cast\n"}) {
        s.Type = type;
        PollResult r = c.Poll(Context{}, s);
        EXPECT_FALSE(r.sample.Online);
        EXPECT_TRUE(r.listeners.empty());
        // The stream id is filled in even for a type that cannot be polled, so the sample can
        // still be assigned to its stream.
        EXPECT_EQ(r.sample.StreamID, "st1");
        if (type == "Icecast") {
            EXPECT_EQ(r.sample.Err, "unknown server type \"Icecast\"");
        }
        if (type == "ice\"cast\n") {
            // The type is quoted with escapes, so a quote or line break in it cannot end the
            // quoted part early or split the message over two lines.
            EXPECT_EQ(r.sample.Err, "unknown server type \"ice\\\"cast\\n\"");
        }
    }
}

}  // namespace
}  // namespace sonarik
