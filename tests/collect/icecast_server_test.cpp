// The streams of one Icecast server polled together: against the imitation
// Icecast serving real 2.5.0-rc2 and 2.4.4 answers of one scene, counting the
// requests each round costs and comparing what the one answer gives a stream
// with what its own requests give.
#include <chrono>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "collect/collector.h"
#include "collect/fake_server.h"
#include "collect/icecast_fixtures.h"
#include "collect/icecast.h"
#include "collect/icecast_server.h"
#include "support/dead_ports.h"

namespace sonarik {
namespace {

using testing::FakeServer;
using testing::Icecast25Fixture;
using testing::IcecastPages;
using testing::icecastHandler;

// Tests compare this text whole with the paths the fake server recorded, query included. If the
// collector's listing request gets another parameter or another order of parameters, it has to
// change here too.
const char* const kListing = "/admin/stats?show-listeners=1";

// The scene's answers of Icecast 2.5: /live with five listeners (one with an
// agent of quotes, & < > and accents) and that title, /live.ogg with one.
IcecastPages ice25Pages() {
    // Only statsListing covers both mounts. The per-stream pages are those of /live, so a test
    // that sends /live.ogg to its own requests can check that they were made, but not compare the
    // figures with that mount's.
    IcecastPages p;
    p.listclients = Icecast25Fixture("ice25-scenario/listclients.xml");  // ?mount=/live
    p.stats = Icecast25Fixture("ice25-scenario/stats.xml");
    p.status = Icecast25Fixture("ice25-scenario/status-json.json");
    p.statsListing = Icecast25Fixture("ice25-scenario/stats-show-listeners.xml");
    // Mounts outside this list are answered with unknownMount. The case of /nosuch further down
    // relies on it and expects HTTP 404.
    p.mounts = {"/live", "/live.ogg"};
    p.unknownMount = Icecast25Fixture("ice25-scenario/listclients-nomount.xml");
    return p;
}

// The same scene asked of Debian's icecast2 2.4.4, which answers
// ?show-listeners=1 with its plain statistics.
IcecastPages ice244Pages() {
    IcecastPages p;
    p.listclients = Icecast25Fixture("ice244-scenario/listclients.xml");  // ?mount=/live
    // The capture taken with show-listeners serves as the plain statistics, and statsListing keeps
    // its default, because for this server the two answers are the same thing.
    p.stats = Icecast25Fixture("ice244-scenario/stats-show-listeners.xml");
    p.status = Icecast25Fixture("ice244-scenario/status-json.json");
    p.mounts = {"/live", "/live.ogg"};
    p.unknownMount = "<html><body><b>400 - Source does not exist</b></body></html>";
    // The page above is HTML and goes with a 400. The 2.5 pages leave the status at its default,
    // which the tests see as a 404.
    p.unknownMountStatus = 400;
    return p;
}

// Puts the ID first, as the tests name streams by it. IcecastStreamAt takes the mount before the
// ID, and both are strings, so swapping them would still compile.
Stream stream(std::string id, int port, std::string mount) {
    return testing::IcecastStreamAt(port, std::move(mount), std::move(id));
}

// One round of PollServer over the group: each stream's result by its ID.
std::map<std::string, PollResult> round(const Collector& c, const std::vector<Stream>& group) {
    std::mutex mu;
    std::map<std::string, PollResult> out;
    c.PollServer(Context{}, group, [&](const Stream& s, PollResult r, std::chrono::nanoseconds) {
        // The map and the check on it are guarded so that the callback may be called from several
        // threads at once.
        std::lock_guard lock(mu);
        EXPECT_TRUE(out.emplace(s.ID, std::move(r)).second) << "two results for " << s.ID;
    });
    EXPECT_EQ(out.size(), group.size()) << "one result per stream";
    return out;
}

// The fields a poll records, but its time.
void expectSameRecord(const PollResult& got, const PollResult& want, const std::string& what) {
    EXPECT_EQ(got.sample.StreamID, want.sample.StreamID) << what;
    EXPECT_EQ(got.sample.Online, want.sample.Online) << what;
    EXPECT_EQ(got.sample.Listeners, want.sample.Listeners) << what;
    EXPECT_EQ(got.sample.Peak, want.sample.Peak) << what;
    EXPECT_EQ(got.sample.Bitrate, want.sample.Bitrate) << what;
    EXPECT_EQ(got.sample.Song, want.sample.Song) << what;
    EXPECT_EQ(got.sample.Err, want.sample.Err) << what;
    // Stops before the loop when the lengths differ, since indexing the shorter list would run
    // past its end. The assertion returns from this helper only; the calling test goes on.
    ASSERT_EQ(got.listeners.size(), want.listeners.size()) << what;
    for (size_t i = 0; i < got.listeners.size(); ++i) {
        EXPECT_EQ(got.listeners[i].Key, want.listeners[i].Key) << what << " listener " << i;
        EXPECT_EQ(got.listeners[i].IP, want.listeners[i].IP) << what << " listener " << i;
        EXPECT_EQ(got.listeners[i].Agent, want.listeners[i].Agent) << what << " listener " << i;
        EXPECT_EQ(got.listeners[i].Connected, want.listeners[i].Connected) << what << " listener " << i;
    }
}

// The first argument is the time limit, long enough that a local fake server never meets it; the
// test of a silent server builds its own with 300 ms. Each test takes a new collector because one
// remembers between rounds which servers do not list their listeners.
Collector collector() { return Collector(std::chrono::milliseconds(12000), kCollectorUserAgent); }

// The recorded paths are the real subject here. The figures show that the single answer was enough
// for both streams, and the path list shows that nothing else was asked.
TEST(IcecastServer, TwoStreamsOnA25ServerCostOneRequestPerRound) {
    FakeServer srv(icecastHandler(ice25Pages()));
    const Collector c = collector();
    const std::vector<Stream> group = {stream("a", srv.port(), "/live"), stream("b", srv.port(), "/live.ogg")};
    // A second round with the same collector shows that a server which lists its listeners is
    // asked for the listing again, and that nothing falls back to requests per stream later on.
    for (int r = 1; r <= 2; ++r) {
        auto got = round(c, group);
        const PollResult& live = got["a"];
        ASSERT_TRUE(live.sample.Online) << live.sample.Err;
        EXPECT_FALSE(live.sample.Time.IsZero());
        EXPECT_EQ(live.sample.Listeners, 5);
        EXPECT_EQ(live.sample.Peak, 5);
        EXPECT_EQ(live.sample.Bitrate, 64);  // ice-bitrate of the audio info
        EXPECT_EQ(live.sample.Song, "Mot\xC3\xB6rhead \xE2\x80\x93 Ace of Spades & \"More\" <live>");
        ASSERT_EQ(live.listeners.size(), 5u);
        // The key joins the stream's ID, "ice", the mount and the server's own listener ID with
        // bars. Stream "b" gives "b|ice|/live.ogg|21" in the same way, so equal listener IDs on
        // two mounts or streams stay apart.
        EXPECT_EQ(live.listeners[0].Key, "a|ice|/live|10");
        // The literal is cut after \xAF and \xB8 because the next letters, c and d, are hex
        // digits. Without the cut the compiler would read them as part of the escape.
        EXPECT_EQ(live.listeners[4].Agent, "Agent \"quoted\" & <angle> \xC3\x9Cn\xC3\xAF" "c\xC3\xB8" "d\xC3\xA9/1.0");
        const PollResult& ogg = got["b"];
        ASSERT_TRUE(ogg.sample.Online) << ogg.sample.Err;
        EXPECT_EQ(ogg.sample.Listeners, 1);
        EXPECT_EQ(ogg.sample.Bitrate, 48);
        EXPECT_EQ(ogg.sample.Song, "Sine /live.ogg");
        ASSERT_EQ(ogg.listeners.size(), 1u);
        EXPECT_EQ(ogg.listeners[0].Key, "b|ice|/live.ogg|21");
        // The server keeps its paths across rounds, so the expected list is r copies of the
        // listing: one after the first round, two after the second. A single request for
        // listclients or the status page would break the equality.
        EXPECT_EQ(srv.paths(), std::vector<std::string>(r, kListing)) << "after round " << r;
    }
    // The shared request has to carry the credentials of the group's streams, which is why only
    // streams that agree on them may be grouped.
    EXPECT_EQ(srv.requests()[0].header("Authorization"), "Basic YWRtaW46cHc=");
}

// Two comparisons with different strictness. Grouped and alone on the same 2.5 server must agree
// in every recorded field, while 2.5 against 2.4.4 can agree only in what does not depend on the
// server's own numbering.
TEST(IcecastServer, OneAnswerGivesWhatEachStreamsOwnRequestsGive) {
    // The per-stream answers of the scene are those of /live.
    FakeServer srv25(icecastHandler(ice25Pages()));
    const Collector c = collector();
    const Stream live = stream("a", srv25.port(), "/live");
    const PollResult alone = c.Poll(Context{}, live);
    ASSERT_TRUE(alone.sample.Online) << alone.sample.Err;
    // The second stream is there to make a group; only "a" is compared.
    auto grouped = round(c, {live, stream("b", srv25.port(), "/live.ogg")});
    expectSameRecord(grouped["a"], alone, "2.5 grouped against 2.5 alone");

    // Icecast 2.4.4 gives the same scene the same figures; its listener IDs
    // and connected seconds are its own.
    FakeServer srv244(icecastHandler(ice244Pages()));
    const PollResult old = c.Poll(Context{}, stream("a", srv244.port(), "/live"));
    ASSERT_TRUE(old.sample.Online) << old.sample.Err;
    const PollResult& now = grouped["a"];
    EXPECT_EQ(now.sample.Listeners, old.sample.Listeners);
    EXPECT_EQ(now.sample.Peak, old.sample.Peak);
    EXPECT_EQ(now.sample.Bitrate, old.sample.Bitrate);
    EXPECT_EQ(now.sample.Song, old.sample.Song);
    // Pairs of address and agent are compared without regard to order or listener ID. A multiset,
    // unlike a set, keeps repeats, so two listeners with the same address and agent still count as
    // two.
    std::multiset<std::pair<std::string, std::string>> nowPeople, oldPeople;
    for (const Listener& l : now.listeners) nowPeople.emplace(l.IP, l.Agent);
    for (const Listener& l : old.listeners) oldPeople.emplace(l.IP, l.Agent);
    EXPECT_EQ(nowPeople, oldPeople);
}

// The cost on a server that ignores show-listeners is one extra request in the first round and
// none after it. Both rounds use the same collector, since the answer is remembered there; a new
// one would ask again.
TEST(IcecastServer, A24ServerKeepsThreeRequestsPerStream) {
    FakeServer srv(icecastHandler(ice244Pages()));
    const Collector c = collector();
    const std::vector<Stream> group = {stream("a", srv.port(), "/live"), stream("b", srv.port(), "/live.ogg")};
    const PollResult alone = c.Poll(Context{}, group[0]);
    // Polling alone has already left its requests in the server's list. Taking this number away
    // later leaves those of the rounds.
    const size_t asked = srv.paths().size();

    auto first = round(c, group);
    expectSameRecord(first["a"], alone, "2.4 grouped, first round");
    // One listing, then three requests for each of the two streams: 1 + 2 * 3 = 7. The second
    // round adds only 2 * 3, which makes 13.
    EXPECT_EQ(srv.paths().size() - asked, 1u + 2 * 3) << "the first round asks once whether it lists listeners";
    auto second = round(c, group);
    expectSameRecord(second["a"], alone, "2.4 grouped, second round");
    EXPECT_EQ(srv.paths().size() - asked, 1u + 2 * 3 + 2 * 3) << "then it is remembered";
    int listings = 0;
    // Counts over everything the server saw, the lone poll included, so the total of one also
    // shows that Poll itself never asks for the listing.
    for (const std::string& p : srv.paths()) listings += p == kListing;
    EXPECT_EQ(listings, 1);
}

// Falling back is decided stream by stream: a mount that the answer does not cover asks for
// itself, while its neighbour is still served by the one answer. Only an answer that cannot be
// decoded sends both their own way.
TEST(IcecastServer, WhichStreamsTheAnswerServes) {
    const std::string listing = Icecast25Fixture("ice25-scenario/stats-show-listeners.xml");
    const std::string oggPart = "<listener id=\"21\">";
    std::string oggUnlisted = listing;  // /live.ogg counts its listener but lists none
    const size_t from = oggUnlisted.find(oggPart);
    // Cuts from the opening tag of listener 21 to the end of its closing tag; 11 is the length of
    // "</listener>". The <listeners> count stays, which gives the mismatch the case needs. If the
    // fixture no longer held that listener, erase would throw instead of leaving the listing
    // unchanged.
    oggUnlisted.erase(from, oggUnlisted.find("</listener>", from) + 11 - from);
    struct Case {
        std::string name, statsListing, secondMount;
        std::string liveWay, secondWay;  // "served": by the one answer; else the path of its own first request
        std::string secondErr;
    };
    const std::string own = "/admin/listclients?mount=";
    const Case cases[] = {
        {"both mounts listed", listing, "/live.ogg", "served", "served", ""},
        {"a mount missing from the answer", listing, "/nosuch", "served", own + "/nosuch", "HTTP 404"},
        {"a mount counted but not listed", oggUnlisted, "/live.ogg", "served", own + "/live.ogg", ""},
        {"an answer that does not decode", "<icestats><source mount=", "/live.ogg", own + "/live", own + "/live.ogg",
         ""},
        {"a stream that names no mount", listing, "", "served", "/admin/listclients", "HTTP 400"},
    };
    for (const Case& k : cases) {
        // Pages, server and collector are new for each case, so neither recorded paths nor what a
        // collector remembers can carry over from one case to the next.
        IcecastPages pages = ice25Pages();
        pages.statsListing = k.statsListing;
        FakeServer srv(icecastHandler(pages));
        const Collector c = collector();
        auto got = round(c, {stream("a", srv.port(), "/live"), stream("b", srv.port(), k.secondMount)});
        std::vector<std::string> paths = srv.paths();
        ASSERT_FALSE(paths.empty()) << k.name;
        // The listing comes before any stream's own request, whatever the outcome of the case.
        EXPECT_EQ(paths[0], kListing) << k.name;
        // Finds how a mount was polled by looking for its own listclients request; without one it
        // must have been served by the listing. The comparison is exact, so /live is not taken for
        // /live.ogg. A stream without a mount asks with no query at all.
        auto way = [&](const std::string& mount) {
            for (const std::string& p : paths) {
                if (p == (mount.empty() ? "/admin/listclients" : own + mount)) return p;
            }
            return std::string("served");
        };
        EXPECT_EQ(way("/live"), k.liveWay) << k.name;
        EXPECT_EQ(way(k.secondMount), k.secondWay) << k.name;
        EXPECT_TRUE(got["a"].sample.Online) << k.name << ": " << got["a"].sample.Err;
        // Stream "a" has its five listeners in every case, whether they came from the listing or,
        // when that does not decode, from its own request. A neighbour's failure must not reach
        // it.
        EXPECT_EQ(got["a"].listeners.size(), 5u) << k.name;
        EXPECT_EQ(got["b"].sample.Err, k.secondErr) << k.name;
        // A stream is online exactly when no error is expected, so the fallback for /live.ogg must
        // succeed and not merely be tried.
        EXPECT_EQ(got["b"].sample.Online, k.secondErr.empty()) << k.name;
    }
}

// An HTTP refusal of the listing is not taken as the answer for the streams: each one still asks
// for itself, and the refusal is remembered, so the second round skips the listing.
TEST(IcecastServer, ARefusedListingLetsEachStreamAskForItsOwn) {
    // A proxy or an admin role may allow the listener lists and not the
    // statistics; a wrong password refuses both.
    struct Case {
        std::string name;
        int statsStatus, listclientsStatus;
        std::string want;
    };
    const Case cases[] = {
        {"401 for both", 401, 401, "401 unauthorized (check admin user/password)"},
        {"statistics 404", 404, 200, ""},
        {"statistics 500", 500, 200, ""},
    };
    for (const Case& k : cases) {
        IcecastPages pages = ice25Pages();
        pages.statsStatus = k.statsStatus;
        pages.listclientsStatus = k.listclientsStatus;
        // The refused listener list also gets the error page as its body, so that a 401 does not
        // arrive with a readable list of listeners.
        if (k.listclientsStatus == 401) pages.listclients = Icecast25Fixture("ice25-scenario/stats-401.xml");
        FakeServer srv(icecastHandler(pages));
        const Collector c = collector();
        // Both streams use /live because the per-stream pages describe that mount only. This way
        // each of them can be compared with the lone poll.
        const std::vector<Stream> group = {stream("a", srv.port(), "/live"), stream("b", srv.port(), "/live")};
        const PollResult alone = c.Poll(Context{}, stream("a", srv.port(), "/live"));
        EXPECT_EQ(alone.sample.Err, k.want) << k.name;
        for (int r = 1; r <= 2; ++r) {
            // The number of requests so far is also the index of this round's first one, which is
            // looked at below.
            const size_t asked = srv.paths().size();
            auto got = round(c, group);
            for (const auto& [id, res] : got) {
                PollResult want = alone;
                want.sample.StreamID = id;
                // Keys begin with the stream's ID, so the expected ones are rewritten:
                // "a|ice|/live|10" becomes "b|ice|/live|10". Replacing one character works only
                // while the lone stream's ID is one letter long.
                for (Listener& l : want.listeners) l.Key.replace(0, 1, id);
                expectSameRecord(res, want, k.name + ", " + id + " against alone, round " + std::to_string(r));
            }
            std::vector<std::string> paths = srv.paths();
            // In round 1 the first request is the listing; in round 2 it must already be a
            // stream's own.
            EXPECT_EQ(paths[asked] == kListing, r == 1) << k.name << ": asked for the listing in round " << r;
        }
    }
}

// A connection error without the time it took ("after 4 ms"), which differs
// from one attempt to the next.
std::string withoutTime(const std::string& err) { return std::regex_replace(err, std::regex(" after [0-9]+ ms"), ""); }

// Unlike an HTTP refusal, a failed connection or a timeout on the listing counts for the whole
// group, because asking again per stream would only repeat the wait.
TEST(IcecastServer, AServerThatCannotBeReachedFailsEveryStreamAtOnce) {
    // A refused connection: each stream gets what it would get alone.
    const int refused = [] {
        int p = 0;
        ::close(testing::listenOnFreePort(p));
        return p;
    }();
    const Collector c = collector();
    auto got = round(c, {stream("a", refused, "/live"), stream("b", refused, "/live.ogg")});
    const PollResult alone = c.Poll(Context{}, stream("a", refused, "/live"));
    // Without this, two empty errors would compare as equal below and the test would prove
    // nothing.
    ASSERT_FALSE(alone.sample.Err.empty());
    for (const auto& [id, r] : got) {
        EXPECT_EQ(r.sample.StreamID, id);
        EXPECT_FALSE(r.sample.Time.IsZero());
        EXPECT_FALSE(r.sample.Online);
        // The grouped and the lone poll are separate attempts, so the measured time is taken out
        // of both messages before they are compared.
        EXPECT_EQ(withoutTime(r.sample.Err), withoutTime(alone.sample.Err)) << id;
        EXPECT_TRUE(r.listeners.empty());
    }

    // A server that takes the request and never answers is waited for once,
    // not once more per stream.
    FakeServer silent([](const testing::FakeRequest&) { return testing::FakeReply{.silent = true}; });
    // The short limit keeps the test quick, since the server never replies and the whole limit has
    // to pass.
    const Collector quick(std::chrono::milliseconds(300), kCollectorUserAgent);
    got = round(quick, {stream("a", silent.port(), "/live"), stream("b", silent.port(), "/live.ogg")});
    // Exactly one recorded request shows that no stream tried again by itself after the timeout.
    EXPECT_EQ(silent.paths(), std::vector<std::string>{kListing});
    EXPECT_FALSE(got["a"].sample.Err.empty());
    // Here the messages are compared whole, time included: both streams report the same single
    // attempt.
    EXPECT_EQ(got["a"].sample.Err, got["b"].sample.Err);
}

// Listed listeners settle the question whatever the server calls itself. Only when none are listed
// does the version in server_id decide, and a name without a usable version then counts as a
// server that does not list.
TEST(IcecastServer, ListsListenersJudgesByTheListAndTheServersName) {
    auto answer = [](std::string id, std::string sources) {
        auto r = collect::parseIceListing("<icestats><server_id>" + id + "</server_id>" + sources + "</icestats>");
        EXPECT_TRUE(r) << r.error().message();
        return *r;
    };
    // The three sources separate the kinds of evidence: a count of 0 says nothing either way, a
    // listed listener proves the listing, and a count of 3 with no listener leaves the decision to
    // the name.
    const std::string nobody = "<source mount=\"/a\"><listeners>0</listeners></source>";
    const std::string listed = "<source mount=\"/a\"><listeners>1</listeners><listener><id>1</id></listener></source>";
    const std::string counted = "<source mount=\"/b\"><listeners>3</listeners></source>";
    struct Case {
        std::string id, sources;
        bool lists;
    };
    const Case cases[] = {
        {"Icecast 2.4.999.2", nobody, true},   // 2.5.0-rc2 with nobody listening
        {"Icecast 2.5.0", nobody, true},
        {"Icecast 2.5", nobody, true},
        {"icecast 2.6.1", "", true},
        {"Icecast 2.4.99.3", nobody, true},    // a 2.5 beta
        {"Icecast 2.4.4", nobody, false},
        {"Icecast 2.4.98", nobody, false},
        {"Icecast", nobody, false},
        {"MyRadio", nobody, false},            // a server_id set by its operator
        {"MyRadio", listed, true},             // but it listed listeners
        {"Icecast 2.4.4", listed + counted, true},
        {"Icecast 2.4.4", counted, false},
        {"Icecast 2.4.999.2", counted, true},  // the count ran ahead of the list, mount by mount
    };
    for (const Case& k : cases) {
        EXPECT_EQ(collect::listsListeners(answer(k.id, k.sources)), k.lists) << k.id << " " << k.sources;
    }
    // The captured answers must agree with the table: the 2.5 scene lists its people, while the
    // 2.4.4 one counts five on /live and names none.
    EXPECT_TRUE(collect::listsListeners(*collect::parseIceListing(
        Icecast25Fixture("ice25-scenario/stats-show-listeners.xml"))));
    EXPECT_FALSE(collect::listsListeners(*collect::parseIceListing(
        Icecast25Fixture("ice244-scenario/stats-show-listeners.xml"))));
}

// Only a negative answer is held back, and only for the recheck period. The test passes the times
// in, so an hour goes by without waiting.
TEST(IcecastServer, AServerThatDoesNotListIsAskedAgainAfterTheRecheck) {
    using namespace std::chrono_literals;
    collect::ServerMemory memory(1h);
    const auto t0 = collect::ServerMemory::Clock::now();
    // A server never seen before is asked.
    EXPECT_TRUE(memory.shouldAsk("s", t0));
    memory.remember("s", false, t0);
    EXPECT_FALSE(memory.shouldAsk("s", t0 + 59min));
    // What is remembered belongs to one server's key; another key is not affected.
    EXPECT_TRUE(memory.shouldAsk("other", t0 + 59min));
    // The limit is inclusive: at 59 minutes the server is still left alone, at exactly one hour it
    // is asked.
    EXPECT_TRUE(memory.shouldAsk("s", t0 + 1h));
    memory.remember("s", true, t0 + 1h);  // upgraded
    // Had the earlier negative answer only been renewed, one minute later would be too soon. A
    // positive answer replaces it, and the server is asked every time.
    EXPECT_TRUE(memory.shouldAsk("s", t0 + 1h + 1min));
}

// Groups stand in the order of their first stream, and streams keep their order within a group,
// even when others lie between them in the input.
TEST(IcecastServer, GroupByServerKeepsOrderAndSharesOnlyAddressAndCredentials) {
    Stream base = stream("a", 8000, "/live");
    // Copies the base stream and changes one property, so each case shows the effect of that
    // property alone. The base itself is not touched.
    auto with = [&](std::string id, auto change) {
        Stream s = base;
        s.ID = std::move(id);
        change(s);
        return s;
    };
    const std::vector<Stream> streams = {
        base,
        with("tls", [](Stream& s) { s.TLS = true; }),
        with("b", [](Stream& s) { s.Mount = "/other"; }),
        with("pass", [](Stream& s) { s.AdminPass = "other"; }),
        with("sc", [](Stream& s) { s.Type = kShoutcast2; }),
        with("sc2", [](Stream& s) { s.Type = kShoutcast2; }),
        with("port", [](Stream& s) { s.Port = 8001; }),
        with("user", [](Stream& s) { s.AdminUser = ""; }),  // authenticates as admin, as the first does
        with("host", [](Stream& s) { s.Host = "127.0.0.2"; }),
    };
    std::vector<std::vector<std::string>> ids;
    for (const auto& group : Collector::GroupByServer(streams)) {
        ids.emplace_back();
        for (const Stream& s : group) ids.back().push_back(s.ID);
    }
    // "b" differs only in its mount and joins "a"; "user" joins them too, although other groups
    // were opened before it. The two SHOUTcast streams share address and credentials and still
    // stay apart, since only Icecast streams are grouped.
    const std::vector<std::vector<std::string>> want = {
        {"a", "b", "user"}, {"tls"}, {"pass"}, {"sc"}, {"sc2"}, {"port"}, {"host"},
    };
    EXPECT_EQ(ids, want);
}

}  // namespace
}  // namespace sonarik
