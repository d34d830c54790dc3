/*
 * Runs poll rounds against imitation servers on the loopback and a store in a temporary directory,
 * then judges them by the store's live view, the sample lines written for today, the requests the
 * server saw and the posts the webhook received. Most tests call pollOnce directly, so that each
 * round ends before its result is read; one runs pollLoop on a thread to see it stop. The alert
 * tests add a watch on the poll results, which queues alerts in a sender that delivers them apart
 * from the poll. A server must exist before its stream is saved, since the stream needs its port.
 */
#include "app/poll_loop.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "base/files.h"
#include "collect/fake_server.h"
#include "collect/icecast_fixtures.h"
#include "support/dead_ports.h"
#include "support/temp_dir.h"
#include "support/webhook_recorder.h"

namespace sonarik {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
using testing::WebhookRecorder;

TEST(PollLoop, OneRoundPollsEachEnabledStreamOnce) {
    TempDir dir;
    auto store = std::move(*Store::Open(dir.path()));
    // Port 1 on the loopback refuses at once: each poll ends as an offline sample.
    store->SaveStream(Stream{.ID = "on1", .Type = "icecast", .Host = "127.0.0.1", .Port = 1, .Enabled = true});
    store->SaveStream(Stream{.ID = "off", .Type = "icecast", .Host = "127.0.0.1", .Port = 1, .Enabled = false});
    // A type no collector knows, and no host: the poll fails without a connection, yet it still
    // has to leave a sample that carries the error.
    store->SaveStream(Stream{.ID = "on2", .Type = "gopher", .Enabled = true});
    const Collector collector(std::chrono::seconds(2), kCollectorUserAgent);
    std::stop_source stop;
    pollOnce(stop.get_token(), *store, collector, nullptr);

    auto live = store->Live();
    // The live view lists the disabled stream too, so it has three entries, while the walk below
    // finds only two sample lines: one each for on1 and on2, failed polls included.
    ASSERT_EQ(live.size(), 3u);
    EXPECT_EQ(live[0].sample.StreamID, "on1");
    EXPECT_FALSE(live[0].sample.Online);
    EXPECT_FALSE(live[0].sample.Err.empty());
    EXPECT_TRUE(live[1].sample.Time.IsZero()) << "a disabled stream is not polled";
    EXPECT_EQ(live[2].sample.Err, "unknown server type \"gopher\"");
    int lines = 0;
    DayFiles(dir.path()).Walk(Instant::Now(), Instant::Now(), kSamplesDir, [&](std::string_view) { ++lines; });
    EXPECT_EQ(lines, 2);
}

TEST(PollLoop, StreamsOfOneIcecast25ServerShareOneRequestAndAreIngestedEach) {
    testing::IcecastPages pages;  // every other page is missing: only the listing may serve
    pages.statsListing = testing::Icecast25Fixture("ice25-scenario/stats-show-listeners.xml");
    testing::FakeServer ice(testing::icecastHandler(pages));
    TempDir dir;
    auto store = std::move(*Store::Open(dir.path()));
    // Both streams have the same host, port and password and differ only in the mount, which is
    // what lets one listing serve them both.
    for (auto [id, mount] : {std::pair{"live", "/live"}, std::pair{"ogg", "/live.ogg"}}) {
        store->SaveStream(Stream{.ID = id, .Type = "icecast", .Host = "127.0.0.1", .Port = ice.port(), .Mount = mount,
                                 .AdminPass = "pw", .Enabled = true});
    }
    const Collector collector(std::chrono::seconds(2), kCollectorUserAgent);
    std::stop_source stop;
    pollOnce(stop.get_token(), *store, collector, nullptr);
    // The second round shows that the listing is shared within a round but fetched anew for the
    // next: two rounds of two streams make two requests and four samples.
    pollOnce(stop.get_token(), *store, collector, nullptr);

    EXPECT_EQ(ice.paths(), std::vector<std::string>(2, "/admin/stats?show-listeners=1"));
    auto live = store->Live();
    ASSERT_EQ(live.size(), 2u);
    EXPECT_EQ(live[0].sample.StreamID, "live");
    EXPECT_TRUE(live[0].sample.Online) << live[0].sample.Err;
    // The two mounts have different counts, 5 here and 1 below, so a stream given the other's part
    // of the shared listing would be noticed.
    EXPECT_EQ(live[0].sample.Listeners, 5);
    EXPECT_EQ(live[1].sample.StreamID, "ogg");
    EXPECT_TRUE(live[1].sample.Online) << live[1].sample.Err;
    EXPECT_EQ(live[1].sample.Listeners, 1);
    int lines = 0;
    DayFiles(dir.path()).Walk(Instant::Now(), Instant::Now(), kSamplesDir, [&](std::string_view) { ++lines; });
    EXPECT_EQ(lines, 4) << "a sample per stream and round";
}

TEST(PollLoop, NoEnabledStreamWritesNothingAndStopEndsTheWait) {
    TempDir dir;
    auto store = std::move(*Store::Open(dir.path()));
    const Collector collector(std::chrono::seconds(2), kCollectorUserAgent);
    std::stop_source stop;
    auto started = std::chrono::steady_clock::now();
    // The loop watches the token of stop, not the jthread's own, so the jthread's destructor alone
    // could not end it: request_stop has to come before the join. What the lambda captures by
    // reference is declared earlier and so outlives the thread.
    std::jthread loop([&] { pollLoop(stop.get_token(), *store, collector, nullptr); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop.request_stop();
    // Joined by hand so that the time measured includes the end of the loop, and nothing can still
    // write when the samples are counted.
    loop.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    int lines = 0;
    DayFiles(dir.path()).Walk(Instant::Now(), Instant::Now(), kSamplesDir, [&](std::string_view) { ++lines; });
    EXPECT_EQ(lines, 0);
}

// An imitation SHOUTcast v2 server that can be taken down: then it closes
// every connection without a word, and each poll of it fails.
struct Station {
    // Atomic because the test flips it while the server's handler may read it. Declared before
    // server, it is also destroyed after it, so the handler never reads a dead flag.
    std::atomic<bool> down{false};
    // The handler captures this, so a Station must stay where it was built.
    testing::FakeServer server{[this, up = testing::shoutcastHandler({})](const testing::FakeRequest& r) {
        return down ? testing::FakeReply{} : up(r);
    }};
};

// A store whose one enabled stream is the station's, with alerts to webhook.
std::unique_ptr<Store> storeFor(const TempDir& dir, const Station& station, const std::string& webhook,
                                int64_t failedPolls) {
    auto store = std::move(*Store::Open(dir.path()));
    store->SaveStream(Stream{.ID = "sc", .Name = "Main", .Type = "shoutcast2", .Host = "127.0.0.1",
                             .Port = station.server.port(), .SID = 1, .AdminPass = "secret", .Enabled = true});
    // EXPECT and not ASSERT: gtest's fatal assertions return without a value, which a function
    // returning a store does not allow.
    EXPECT_TRUE(store->UpdateSettings([&](Settings& s) {
        s.AlertWebhookURL = webhook;
        s.AlertFailedPolls = failedPolls;
        return Ok();
    }));
    return store;
}

TEST(PollLoopAlerts, WebhookToldAfterTheThirdFailedPollAndAgainAfterRecovery) {
    TempDir dir;
    Station station;
    WebhookRecorder hook;
    auto store = storeFor(dir, station, hook.url(), 3);
    alerts::Sender sender(alerts::Backoff{.first = 5ms, .attemptLimit = 5s});
    alerts::Watch watch(sender);
    const Collector collector(std::chrono::seconds(2), kCollectorUserAgent);
    std::stop_source stop;
    auto round = [&] { pollOnce(stop.get_token(), *store, collector, nullptr, &watch); };

    // Begins with a good poll, so that the failures that follow are a change from up to down.
    round();
    ASSERT_TRUE(store->Live()[0].sample.Online) << store->Live()[0].sample.Err;
    station.down = true;
    for (int failed = 1; failed <= 2; ++failed) {
        round();
        ASSERT_FALSE(store->Live()[0].sample.Online);
        // Checked together with the empty list of posts after the loop: an early alert would
        // either still be pending or already have been delivered.
        EXPECT_EQ(sender.Pending(), 0u) << "nothing queued after failed poll " << failed;
    }
    EXPECT_TRUE(hook.Posts().empty());
    round();
    auto posts = hook.WaitFor(1);
    ASSERT_EQ(posts.size(), 1u);
    // A reference into posts, which is assigned anew after the recovery, so it must not be used
    // beyond that point.
    const std::string& down = posts[0].body;
    EXPECT_TRUE(down.starts_with(R"({"event":"down","station":"Radiostation","stream_id":"sc","stream_name":"Main",)"))
        << down;
    // The expected error is read from the live sample, so this has to run before the next round
    // replaces it. It is compared unescaped, which works only while the text holds nothing JSON
    // would escape.
    EXPECT_NE(down.find(R"("error":")" + store->Live()[0].sample.Err), std::string::npos) << down;
    EXPECT_NE(down.find(R"("text":"Radiostation: stream \"Main\" is down since )"), std::string::npos) << down;

    round();  // still down: told once only
    station.down = false;
    round();
    ASSERT_TRUE(store->Live()[0].sample.Online);
    posts = hook.WaitFor(2);
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_TRUE(posts[1].body.starts_with(R"({"event":"up","station":"Radiostation","stream_id":"sc",)"))
        << posts[1].body;
    // A second good poll must not report the recovery again. The queue is drained before the
    // count, so that a surplus alert would show up as a third post.
    round();
    while (sender.Pending() > 0) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(hook.Posts().size(), 2u);
}

// With the webhook at a port that takes the connection and never answers, or
// at one that refuses, a round takes as long as it takes without alerts: the
// poll only queues, and the alert waits in the sender.
TEST(PollLoopAlerts, DeadWebhookNeverDelaysAPoll) {
    testing::SilentPort silent;
    for (const std::string& webhook : {silent.url(), testing::refusedURL()}) {
        TempDir dir;
        Station station;
        station.down = true;
        // With a limit of one failed poll, every change of state raises an alert at once.
        auto store = storeFor(dir, station, webhook, 1);
        alerts::Sender sender;  // the real pacing: 15 s per attempt, 10 s before the second
        alerts::Watch watch(sender);
        const Collector collector(std::chrono::seconds(2), kCollectorUserAgent);
        std::stop_source stop;
        for (int i = 0; i < 3; ++i) {
            const auto start = std::chrono::steady_clock::now();
            pollOnce(stop.get_token(), *store, collector, nullptr, &watch);
            EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << webhook << " round " << i;
            station.down = !station.down;  // down, up, down: three alerts
        }
        // An alert whose first attempt has begun or failed still counts as pending. Three rounds
        // of under 1 s each end well before the 10 s pause or the 15 s attempt limit is over.
        EXPECT_EQ(sender.Pending(), 3u) << webhook << ": the alerts wait for the webhook";
    }
}

}  // namespace
}  // namespace sonarik
