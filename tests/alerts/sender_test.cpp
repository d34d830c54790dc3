// The alerts' worker against a real webhook on 127.0.0.1: in order, retried
// with a doubling wait, given up when the hour (of an injected clock) is over,
// and never holding up whoever queues; the log names the webhook without its
// secrets.
#include "alerts/sender.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/files.h"
#include "base/log.h"
#include "support/dead_ports.h"
#include "support/temp_dir.h"
#include "support/webhook_recorder.h"

namespace sonarik::alerts {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
using testing::WebhookRecorder;

Alert downAlert(std::string stream) {
    return Alert{.kind = AlertKind::Down, .streamID = stream, .streamName = stream, .error = "refused"};
}

// A clock the test moves forward by hand.
struct ManualClock {
    std::atomic<std::chrono::steady_clock::duration> offset{};
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    Sender::Clock fn() {
        return [this] { return start + offset.load(); };
    }
};

void waitUntilIdle(const Sender& s) {
    for (int i = 0; i < 2000 && s.Pending() > 0; ++i) std::this_thread::sleep_for(5ms);
}

std::string logText(const TempDir& dir) { return ReadFile(dir / "sonarik.log").value_or(""); }

TEST(AlertSender, DeliversInTheOrderQueued) {
    WebhookRecorder hook({204});
    Sender sender(Backoff{.first = 5ms, .longest = 20ms, .giveUpAfter = 10s, .attemptLimit = 5s});
    for (const char* s : {"a", "b", "c"}) sender.Enqueue(hook.url(), downAlert(s));
    auto posts = hook.WaitFor(3);
    ASSERT_EQ(posts.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_NE(posts[i].body.find(fmt::format("\"stream_id\":\"{}\"", "abc"[i])), std::string::npos)
            << posts[i].body;
        EXPECT_EQ(posts[i].contentType, "application/json");
    }
    waitUntilIdle(sender);
    EXPECT_EQ(sender.Pending(), 0u);
}

// Two failures (500, then 503) and then a 202: three attempts, the second wait
// at least twice the first, and nothing after the delivery.
TEST(AlertSender, RetriesWithADoublingWaitUntilDelivered) {
    TempDir dir;
    ASSERT_TRUE(OpenLogFile(dir / "sonarik.log"));
    WebhookRecorder hook({500, 503, 202});
    Sender sender(Backoff{.first = 100ms, .longest = 1s, .giveUpAfter = 1h, .attemptLimit = 5s});
    sender.Enqueue(hook.url(), downAlert("a"));
    auto posts = hook.WaitFor(3);
    ASSERT_EQ(posts.size(), 3u);
    EXPECT_GE(posts[1].at - posts[0].at, 100ms);
    EXPECT_GE(posts[2].at - posts[1].at, 200ms);
    waitUntilIdle(sender);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(hook.Posts().size(), 3u) << "a delivered alert is not sent again";
    const std::string log = logText(dir);
    for (const char* line : {"failed (attempt 1, next in 0.1 s): HTTP 500", "failed (attempt 2, next in 0.2 s): HTTP 503",
                             "delivered at attempt 3"})
        EXPECT_NE(log.find(line), std::string::npos) << line << " not in " << log;
}

// A webhook that always fails is tried, at the longest wait, until the
// injected clock says the hour is over; then the alert is given up with a log
// line, and the next one in the queue gets its turn.
TEST(AlertSender, GivesUpAfterTheHourAndGoesOn) {
    TempDir dir;
    ASSERT_TRUE(OpenLogFile(dir / "sonarik.log"));
    WebhookRecorder failing({500});
    WebhookRecorder working({204});
    ManualClock clock;
    Sender sender(Backoff{.first = 5ms, .longest = 20ms, .giveUpAfter = 1h, .attemptLimit = 5s}, clock.fn());
    sender.Enqueue(failing.url("/hook?token=tok"), downAlert("a"));
    sender.Enqueue(working.url(), downAlert("b"));
    ASSERT_GE(failing.WaitFor(4).size(), 4u);
    EXPECT_EQ(working.Posts().size(), 0u) << "the second alert waits behind the first";
    clock.offset = 1h;
    ASSERT_EQ(working.WaitFor(1).size(), 1u);
    const size_t attempts = failing.Posts().size();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(failing.Posts().size(), attempts) << "no attempt after giving up";

    const std::string log = logText(dir);
    const std::string where = failing.url("");
    EXPECT_NE(log.find(fmt::format("alert to {} given up after {} attempts: HTTP 500", where, attempts)),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(fmt::format("alert to {} failed (attempt 1, next in 0.005 s): HTTP 500", where)),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("tok"), std::string::npos) << "the query stays out of the log";
}

// Neither a webhook that never answers nor one that refuses makes Enqueue
// wait; the failed attempts are logged without user info, path or query, and
// stopping the sender ends an attempt in flight at once.
TEST(AlertSender, DeadWebhooksNeverHoldUpTheCallerAndAreLoggedWithoutSecrets) {
    TempDir dir;
    ASSERT_TRUE(OpenLogFile(dir / "sonarik.log"));
    testing::SilentPort silent;
    struct Case {
        const char* name;
        std::string url;
    };
    const Case cases[] = {
        {"never answers", silent.url("/secret-path?token=tok")},
        {"refused", testing::refusedURL("/secret-path?token=tok")},
    };
    for (const auto& c : cases) {
        std::string withUser = c.url;
        withUser.insert(std::string("http://").size(), "user:pw@");
        auto sender = std::make_unique<Sender>(
            Backoff{.first = 50ms, .longest = 100ms, .giveUpAfter = 1h, .attemptLimit = 300ms});
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 20; ++i) sender->Enqueue(withUser, downAlert("a"));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms) << c.name;
        std::this_thread::sleep_for(700ms);
        EXPECT_EQ(sender->Pending(), 20u) << c.name;
        const auto stopping = std::chrono::steady_clock::now();
        sender.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - stopping, 1s) << c.name;
    }
    const std::string log = logText(dir);
    EXPECT_NE(log.find("failed (attempt 1"), std::string::npos) << log;
    EXPECT_NE(log.find("timed out"), std::string::npos) << log;
    for (const char* secret : {"user", "pw@", "secret-path", "tok"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in " << log;
}

TEST(AlertSender, AnUnusableAddressIsNotQueued) {
    Sender sender;
    for (const char* url : {"", "ftp://example.com/", "hooks.example.com/x"}) sender.Enqueue(url, downAlert("a"));
    EXPECT_EQ(sender.Pending(), 0u);
}

}  // namespace
}  // namespace sonarik::alerts
