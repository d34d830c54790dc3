#include "app/poll_loop.h"

#include <thread>

#include <gtest/gtest.h>

#include "base/files.h"
#include "support/temp_dir.h"

namespace sonarik {
namespace {

using testing::TempDir;

TEST(PollLoop, OneRoundPollsEachEnabledStreamOnce) {
    TempDir dir;
    auto store = std::move(*Store::Open(dir.path()));
    // Port 1 on the loopback refuses at once: each poll ends as an offline sample.
    store->SaveStream(Stream{.ID = "on1", .Type = "icecast", .Host = "127.0.0.1", .Port = 1, .Enabled = true});
    store->SaveStream(Stream{.ID = "off", .Type = "icecast", .Host = "127.0.0.1", .Port = 1, .Enabled = false});
    store->SaveStream(Stream{.ID = "on2", .Type = "gopher", .Enabled = true});
    const Collector collector(std::chrono::seconds(2), kCollectorUserAgent);
    std::stop_source stop;
    pollOnce(stop.get_token(), *store, collector, nullptr);

    auto live = store->Live();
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

TEST(PollLoop, NoEnabledStreamWritesNothingAndStopEndsTheWait) {
    TempDir dir;
    auto store = std::move(*Store::Open(dir.path()));
    const Collector collector(std::chrono::seconds(2), kCollectorUserAgent);
    std::stop_source stop;
    auto started = std::chrono::steady_clock::now();
    std::jthread loop([&] { pollLoop(stop.get_token(), *store, collector, nullptr); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop.request_stop();
    loop.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    int lines = 0;
    DayFiles(dir.path()).Walk(Instant::Now(), Instant::Now(), kSamplesDir, [&](std::string_view) { ++lines; });
    EXPECT_EQ(lines, 0);
}

}  // namespace
}  // namespace sonarik
