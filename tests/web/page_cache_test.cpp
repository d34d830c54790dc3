// The live pages rendered once per change of the store: the cache itself
// (one render for many clients, variants kept apart, failures not kept) and
// the dashboard and real-time page behind the server's access control.
#include "web/page_cache.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "geo/download.h"
#include "support/temp_dir.h"
#include "web/funcs.h"
#include "web/server.h"

namespace sonarik::web {
namespace {

using testing::TempDir;

// The body a cached answer carries, shared with the cache or its own.
std::string bodyOf(const Response& w) { return w.shared ? *w.shared : w.body; }

// A gzip member unpacked; "" when it is none.
std::string gunzip(const std::string& packed) {
    auto out = geo::gunzip(packed, 1 << 20);
    return out ? std::string(geo::asText(*out)) : "";
}

// No header is set here, so the request names no accepted encoding and the tests using it compare
// plain bodies.
const Request kPlainClient;

TEST(PageCache, ManyClientsAtOnceGetOneRenderPerStamp) {
    PageCache cache;
    // Atomic because a render runs on whichever client thread gets to make the page.
    std::atomic<int> renders{0};
    auto render = [&](uint64_t stamp) {
        return [&renders, stamp](Response& w) {
            renders += 1;
            // The pause keeps a render under way long enough for the other seven clients to arrive
            // during it. Without it the first could finish early, and the test would show reuse of
            // a finished page but not waiting for one in progress.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            w.SetHeader("Content-Type", "text/html; charset=utf-8");
            w.body = "page " + std::to_string(stamp);
        };
    };
    for (uint64_t stamp : {7, 8}) {
        // Sized before any thread starts, because each thread holds a reference to its own element
        // and the vector must not reallocate under it.
        std::vector<std::string> bodies(8);
        std::vector<std::thread> clients;
        for (auto& body : bodies)
            clients.emplace_back([&, stamp] {
                Response w;
                w.SetHeader("X-Frame-Options", "DENY");
                cache.Serve(w, kPlainClient, "/", stamp, render(stamp));
                EXPECT_EQ(w.Header("X-Frame-Options"), "DENY") << "the request's own headers stay";
                EXPECT_EQ(w.Header("Content-Type"), "text/html; charset=utf-8");
                body = bodyOf(w);
            });
        // Joining here makes the bodies readable without a lock, and it ends all requests for
        // stamp 7 before those for stamp 8 begin.
        for (auto& c : clients) c.join();
        for (const auto& body : bodies) EXPECT_EQ(body, "page " + std::to_string(stamp));
    }
    EXPECT_EQ(renders, 2);

    // A request that read its stamp before the latest change gets the newer page.
    Response late;
    // The render passed in would write "page 7", so both the body and the unchanged count show
    // that an older stamp neither renders nor replaces the newer page.
    cache.Serve(late, kPlainClient, "/", 7, render(7));
    EXPECT_EQ(bodyOf(late), "page 8");
    EXPECT_EQ(renders, 2);
}

TEST(PageCache, FailuresAreNotKeptAndVariantsNeverMix) {
    PageCache cache;
    int renders = 0;
    auto failing = [&](Response& w) {
        renders += 1;
        w.Error(500, "template broke");
    };
    Response first, second;
    // Key and stamp are the same in both calls, so the failed status is what makes the second one
    // render again.
    cache.Serve(first, kPlainClient, "/", 1, failing);
    cache.Serve(second, kPlainClient, "/", 1, failing);
    EXPECT_EQ(second.status, 500);
    EXPECT_EQ(renders, 2);

    // More variants than are kept: each request still gets its own page.
    renders = 0;
    // Worked example: if kMaxPages were 64, the first round would render 84 variants and the
    // second the 20 that found no room, 104 in all, which is variants + 20.
    const int variants = static_cast<int>(PageCache::kMaxPages) + 20;
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < variants; ++i) {
            Response w;
            const std::string key = "v" + std::to_string(i);
            cache.Serve(w, kPlainClient, key, 2, [&](Response& page) {
                renders += 1;
                page.body = key;
            });
            EXPECT_EQ(bodyOf(w), key);
        }
    EXPECT_EQ(renders, variants + 20) << "the first kMaxPages variants are kept, the rest rendered each time";
}

TEST(PageCache, APageThatAgesIsKeptUntilItsInstantOnly) {
    PageCache cache;
    int renders = 0;
    const Instant t0 = Instant::FromUnix(1'800'000'000);
    // The returned callback hands back the instant up to which its page holds. The number in the
    // body tells which render an answer came from.
    auto render = [&](PageCache::Until until) {
        return [&renders, until](Response& w) {
            renders += 1;
            w.body = "render " + std::to_string(renders);
            return until;
        };
    };
    struct Step {
        int64_t at;  // seconds after t0
        uint64_t stamp;
        std::string want;
    };
    // Each render says its page is current for 30 seconds.
    for (const Step& s : {Step{0, 1, "render 1"}, Step{29, 1, "render 1"}, Step{30, 1, "render 2"},
                          Step{31, 1, "render 2"}, Step{32, 2, "render 3"}, Step{61, 2, "render 3"}}) {
        Response w;
        const Instant now = t0.AddSeconds(s.at);
        // The instant passed here counts only if the render runs. The request at +29 offers +59
        // but is answered by render 1, which ends at +30, so +30 renders again. Render 2 would
        // last to +60, but stamp 2 replaces it at +32, and render 3 then holds to +62, which
        // covers +61.
        cache.ServeUntil(w, kPlainClient, "/", s.stamp, now, render(now.AddSeconds(30)));
        EXPECT_EQ(bodyOf(w), s.want) << "at +" << s.at << " s, stamp " << s.stamp;
    }
    // A page without an instant stays until the next change, whatever the time.
    Response forever, later;
    // Three renders came before, so this one writes "render 4"; a second render would write
    // "render 5" and the bodies would differ.
    cache.ServeUntil(forever, kPlainClient, "/other", 1, t0, render(std::nullopt));
    cache.ServeUntil(later, kPlainClient, "/other", 1, t0.AddSeconds(1'000'000), render(std::nullopt));
    EXPECT_EQ(bodyOf(later), bodyOf(forever));
}

// A geo database whose state the test sets.
class FakeGeo : public GeoStatus {
public:
    std::atomic<bool> loaded{false};
    bool Loaded() const override { return loaded; }
    std::string Source() const override { return ""; }
    bool HasCity() const override { return false; }
    bool Managed() const override { return false; }
    Instant UpdatedAt() const override { return {}; }
    Status UpdateNow(std::string_view) override { return Ok(); }
};

// Runs a real store and server without a socket: requests go straight to ServeHTTP. Each test
// starts with one enabled stream that has had one successful poll with two listeners.
class LivePages : public ::testing::Test {
protected:
    void SetUp() override {
        store = std::move(*Store::Open(dir.path()));
        Stream s;
        s.StationID = store->PrimaryStation().ID;
        s.Name = "Main";
        s.Type = "icecast";
        s.Enabled = true;
        // The saved copy is kept, not s, because ingest and later saves need the ID it carries.
        stream = store->SaveStream(s).first;
        ingest({"10.0.0.1", "10.0.0.2"});
        server = Server::New(*store, &geo);
    }

    // Stands for one successful poll taken now. The address doubles as the listener's key, so an
    // address repeated in a later call is the same listener, and the sample's count always matches
    // the list.
    void ingest(const std::vector<std::string>& ips) {
        std::vector<Listener> ls;
        for (const std::string& ip : ips) {
            Listener l;
            l.Key = l.IP = ip;
            l.Agent = "VLC/3.0";
            l.Connected = 60;
            ls.push_back(l);
        }
        Sample smp{stream.ID, Instant::Now()};
        smp.Online = true;
        smp.Listeners = static_cast<int64_t>(ips.size());
        store->Ingest(stream.ID, smp, std::move(ls), nullptr);
    }

    // Fills in both the raw and the parsed query, as the code under test may read either. A Host
    // header is added unless the test brings its own.
    static Request request(const std::string& path, const std::string& rawQuery = "", Headers headers = {}) {
        Request r;
        r.method = "GET";
        r.path = path;
        r.rawQuery = rawQuery;
        r.query = ParseQuery(rawQuery);
        r.headers = std::move(headers);
        if (!r.headers.contains("Host")) r.headers.emplace("Host", "127.0.0.1:8777");
        return r;
    }

    Response get(const std::string& path, const std::string& rawQuery = "", Headers headers = {}) {
        Request r = request(path, rawQuery, std::move(headers));
        Response w;
        server->ServeHTTP(w, r);
        // Moves both kinds of answer into body so that tests can compare text alone. A test that
        // must see the shared bytes themselves has to call ServeHTTP directly.
        if (w.shared) w.body = *w.shared;
        w.shared = nullptr;
        return w;
    }

    // Members are destroyed in reverse order, so the order matters: the server goes before the geo
    // status and the store it was given, and the directory outlives the store that has files in
    // it.
    TempDir dir;
    std::unique_ptr<Store> store;
    Stream stream;
    FakeGeo geo;
    std::unique_ptr<Server> server;
};

TEST_F(LivePages, SameBytesBetweenChangesAndNewOnesAfterEach) {
    struct Page {
        const char* path;
        const char* query;
    };
    // The checks after the loop use these positions: 0 is the dashboard, 1 the plain listener
    // page, 2 and 3 the sorted ones.
    const Page pages[] = {{"/", ""}, {"/listeners", ""}, {"/listeners", "sort=ip&stream=ALL"},
                          {"/listeners", "sort=agent"}};
    struct Change {
        const char* name;
        std::function<void()> apply;
        // Whether the /listeners pages change too; the dashboard is expected to change each time.
        bool realTimeShowsIt;
    };
    const Change changes[] = {
        {"a poll lands", [&] { ingest({"10.0.0.1", "10.0.0.2", "10.0.0.3"}); }, true},
        {"the stream is renamed",
         [&] {
             stream.Name = "Renamed";
             ASSERT_TRUE(store->SaveStream(stream).second);
         },
         true},
        {"the geo database is loaded", [&] { geo.loaded = true; }, false},
    };
    std::vector<std::string> before;
    for (const Page& p : pages) before.push_back(get(p.path, p.query).body);
    for (const Change& c : changes) {
        // Asking again before the change proves the bytes are stable, so a difference found
        // afterwards comes from the change and not from rendering twice.
        for (size_t i = 0; i < std::size(pages); ++i)
            EXPECT_EQ(get(pages[i].path, pages[i].query).body, before[i]) << pages[i].path << "?" << pages[i].query;
        c.apply();
        for (size_t i = 0; i < std::size(pages); ++i) {
            const std::string now = get(pages[i].path, pages[i].query).body;
            // The std::string makes this a comparison of text; two const char pointers would be
            // compared by address.
            const bool shown = c.realTimeShowsIt || pages[i].path == std::string("/");
            EXPECT_EQ(now != before[i], shown) << c.name << ": " << pages[i].path << "?" << pages[i].query;
            // The new page becomes the baseline for the next change, and after the last one the
            // array holds the final pages checked below.
            before[i] = now;
        }
    }
    EXPECT_NE(before[0].find("Renamed"), std::string::npos);
    EXPECT_EQ(before[0].find("Geo database not loaded"), std::string::npos);
    EXPECT_NE(before[1].find("10.0.0.3"), std::string::npos);
    // Each sort has its page.
    EXPECT_LT(before[2].find("10.0.0.1"), before[2].find("10.0.0.3"));
    EXPECT_NE(before[2].find(R"~(name="sort" value="ip")~"), std::string::npos);
    EXPECT_NE(before[3].find(R"~(name="sort" value="agent")~"), std::string::npos);
}

TEST_F(LivePages, KeptPagesCarryTheirHeadersAndStayBehindTheLogin) {
    // The second pass asks for a page that is already kept, so it shows that the headers come with
    // a kept answer as well as a fresh one.
    for (int i = 0; i < 2; ++i) {
        Response w = get("/");
        EXPECT_EQ(w.status, 200);
        EXPECT_EQ(w.Header("Content-Type"), "text/html; charset=utf-8");
        EXPECT_EQ(w.Header("X-Frame-Options"), "DENY");
        EXPECT_NE(w.Header("Content-Security-Policy").find("script-src 'unsafe-hashes'"), std::string::npos);
        EXPECT_NE(w.body.find(R"~(<meta http-equiv="refresh" content="15">)~"), std::string::npos);
    }
    // Values that could run together into one key get pages of their own.
    const std::string a = get("/listeners", "sort=a%0Ab&stream=c").body;
    // %0A is a line feed. Joined by line feeds, both requests would read a, b, c, and this one
    // would be given the first one's page.
    const std::string b = get("/listeners", "sort=a&stream=b%0Ac").body;
    EXPECT_NE(a, b);

    // Both paths have just been answered without a login. The requests below carry no credentials,
    // so a page rendered earlier must not get past the check.
    Settings s = store->GetSettings();
    s.DashboardUser = "admin";
    s.DashboardPass = "secret";
    s.ProtectAllPages = true;
    ASSERT_TRUE(store->SetSettings(s));
    EXPECT_EQ(get("/").status, 401);
    EXPECT_EQ(get("/listeners").status, 401);
}

// The stale mark comes with time alone: no poll has to land for the kept
// page to be replaced, and a success takes the mark away.
TEST_F(LivePages, StreamCardTurnsStaleThreePollIntervalsAfterTheLastSuccess) {
    const Instant polled = store->Live()[0].polls.LastSuccess;
    ASSERT_FALSE(polled.IsZero());
    const int64_t interval = store->GetSettings().PollSeconds;
    Instant now = polled;
    // The clock reads the local variable by reference, so assigning to it in isStale moves the
    // server's time.
    server->SetClock([&now] { return now; });
    auto isStale = [&](int64_t after) {
        now = polled.AddSeconds(after);
        const std::string page = get("/").body;
        EXPECT_NE(page.find(ts(polled)), std::string::npos) << "the last success is shown";
        const bool card = page.find(R"(<div class="card stale">)") != std::string::npos;
        const bool badge = page.find(R"(<span class="badge stale")") != std::string::npos;
        // Card and badge must agree, so the single result stands for both marks.
        EXPECT_EQ(card, badge) << page;
        return card;
    };
    EXPECT_FALSE(isStale(0));
    // The limit itself counts as stale: with a poll interval of 10 seconds the card is fresh at 29
    // and stale at 30.
    EXPECT_FALSE(isStale(3 * interval - 1));
    EXPECT_TRUE(isStale(3 * interval));
    EXPECT_TRUE(isStale(10 * interval));

    // A disabled stream is not polled, so it never turns stale.
    stream.Enabled = false;
    ASSERT_TRUE(store->SaveStream(stream).second);
    // Same moment as the stale result just above, so the difference comes from the stream being
    // disabled.
    EXPECT_FALSE(isStale(10 * interval));
}

// Each page is compressed once per render: a client that accepts gzip gets
// the compressed copy of the same bytes, every other client the plain one.
TEST_F(LivePages, ClientsThatAcceptGzipGetTheCompressedCopyOfTheSamePage) {
    struct Case {
        const char* acceptEncoding;  // nullptr: no header
        bool gzip;
    };
    // Looking for the word gzip would not be enough: a weight of q=0 refuses it by name, while "*"
    // accepts it unnamed.
    const Case cases[] = {
        {nullptr, false},
        {"gzip, deflate, br", true},
        {"br;q=1.0, gzip;q=0.8, *;q=0.1", true},
        {"identity", false},
        {"gzip;q=0", false},
        {"deflate, br", false},
        {"*", true},
    };
    for (const char* path : {"/", "/listeners"}) {
        const std::string plain = get(path).body;
        // A page of some size is needed for the compression ratio below to mean anything.
        ASSERT_GT(plain.size(), 1000u) << path;
        for (const Case& c : cases) {
            Headers h;
            if (c.acceptEncoding) h.emplace("Accept-Encoding", c.acceptEncoding);
            Request r = request(path, "", h);
            Response w;
            server->ServeHTTP(w, r);
            const std::string what = std::string(path) + " with " + (c.acceptEncoding ? c.acceptEncoding : "none");
            ASSERT_TRUE(w.shared) << what << ": the cached bytes, not a copy";
            // Expected on plain answers too, so that a cache between server and client does not
            // hand one encoding's copy to a client that asked for the other.
            EXPECT_EQ(w.Header("Vary"), "Accept-Encoding") << what;
            EXPECT_EQ(w.Header("Content-Encoding"), c.gzip ? "gzip" : "") << what;
            // The helper gives an empty string for bytes that do not unpack, which cannot equal
            // the long plain page, so broken gzip fails here.
            EXPECT_EQ(c.gzip ? gunzip(*w.shared) : *w.shared, plain) << what;
            if (c.gzip) {
                EXPECT_LT(w.shared->size(), plain.size() / 3) << what;
            }
        }
    }
}

TEST_F(LivePages, UnknownPathsStill404) {
    // The dashboard is rendered and kept first, so the 404 also shows that its page is not given
    // out for another path.
    EXPECT_EQ(get("/").status, 200);
    Response w = get("/nope");
    EXPECT_EQ(w.status, 404);
    EXPECT_EQ(w.body, "404 page not found\n");
}

}  // namespace
}  // namespace sonarik::web
