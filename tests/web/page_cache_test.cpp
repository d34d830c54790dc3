// The live pages rendered once per change of the store: the cache itself
// (one render for many clients, variants kept apart, failures not kept) and
// the dashboard and real-time page behind the server's access control.
#include "web/page_cache.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "web/server.h"

namespace sonarik::web {
namespace {

using testing::TempDir;

TEST(PageCache, ManyClientsAtOnceGetOneRenderPerStamp) {
    PageCache cache;
    std::atomic<int> renders{0};
    auto render = [&](uint64_t stamp) {
        return [&renders, stamp](Response& w) {
            renders += 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            w.SetHeader("Content-Type", "text/html; charset=utf-8");
            w.body = "page " + std::to_string(stamp);
        };
    };
    for (uint64_t stamp : {7, 8}) {
        std::vector<std::string> bodies(8);
        std::vector<std::thread> clients;
        for (auto& body : bodies)
            clients.emplace_back([&, stamp] {
                Response w;
                w.SetHeader("X-Frame-Options", "DENY");
                cache.Serve(w, "/", stamp, render(stamp));
                EXPECT_EQ(w.Header("X-Frame-Options"), "DENY") << "the request's own headers stay";
                EXPECT_EQ(w.Header("Content-Type"), "text/html; charset=utf-8");
                body = w.body;
            });
        for (auto& c : clients) c.join();
        for (const auto& body : bodies) EXPECT_EQ(body, "page " + std::to_string(stamp));
    }
    EXPECT_EQ(renders, 2);

    // A request that read its stamp before the latest change gets the newer page.
    Response late;
    cache.Serve(late, "/", 7, render(7));
    EXPECT_EQ(late.body, "page 8");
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
    cache.Serve(first, "/", 1, failing);
    cache.Serve(second, "/", 1, failing);
    EXPECT_EQ(second.status, 500);
    EXPECT_EQ(renders, 2);

    // More variants than are kept: each request still gets its own page.
    renders = 0;
    const int variants = static_cast<int>(PageCache::kMaxPages) + 20;
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < variants; ++i) {
            Response w;
            const std::string key = "v" + std::to_string(i);
            cache.Serve(w, key, 2, [&](Response& page) {
                renders += 1;
                page.body = key;
            });
            EXPECT_EQ(w.body, key);
        }
    EXPECT_EQ(renders, variants + 20) << "the first kMaxPages variants are kept, the rest rendered each time";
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

class LivePages : public ::testing::Test {
protected:
    void SetUp() override {
        store = std::move(*Store::Open(dir.path()));
        Stream s;
        s.StationID = store->PrimaryStation().ID;
        s.Name = "Main";
        s.Type = "icecast";
        s.Enabled = true;
        stream = store->SaveStream(s).first;
        ingest({"10.0.0.1", "10.0.0.2"});
        server = Server::New(*store, &geo);
    }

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

    Response get(const std::string& path, const std::string& rawQuery = "", Headers headers = {}) {
        Request r;
        r.method = "GET";
        r.path = path;
        r.rawQuery = rawQuery;
        r.query = ParseQuery(rawQuery);
        r.headers = std::move(headers);
        r.headers.emplace("Host", "127.0.0.1:8777");
        Response w;
        server->ServeHTTP(w, r);
        return w;
    }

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
    const Page pages[] = {{"/", ""}, {"/listeners", ""}, {"/listeners", "sort=ip&stream=ALL"},
                          {"/listeners", "sort=agent"}};
    struct Change {
        const char* name;
        std::function<void()> apply;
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
        for (size_t i = 0; i < std::size(pages); ++i)
            EXPECT_EQ(get(pages[i].path, pages[i].query).body, before[i]) << pages[i].path << "?" << pages[i].query;
        c.apply();
        for (size_t i = 0; i < std::size(pages); ++i) {
            const std::string now = get(pages[i].path, pages[i].query).body;
            const bool shown = c.realTimeShowsIt || pages[i].path == std::string("/");
            EXPECT_EQ(now != before[i], shown) << c.name << ": " << pages[i].path << "?" << pages[i].query;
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
    const std::string b = get("/listeners", "sort=a&stream=b%0Ac").body;
    EXPECT_NE(a, b);

    Settings s = store->GetSettings();
    s.DashboardUser = "admin";
    s.DashboardPass = "secret";
    s.ProtectAllPages = true;
    ASSERT_TRUE(store->SetSettings(s));
    EXPECT_EQ(get("/").status, 401);
    EXPECT_EQ(get("/listeners").status, 401);
}

TEST_F(LivePages, UnknownPathsStill404) {
    EXPECT_EQ(get("/").status, 200);
    Response w = get("/nope");
    EXPECT_EQ(w.status, 404);
    EXPECT_EQ(w.body, "404 page not found\n");
}

}  // namespace
}  // namespace sonarik::web
