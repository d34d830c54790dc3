// When the Watch raises "down" and "up", from sequences of poll outcomes,
// checked at a real webhook.
#include "alerts/watch.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/webhook_recorder.h"

namespace sonarik::alerts {
namespace {

using namespace std::chrono_literals;
using testing::WebhookRecorder;

// The events of the posts, in order: "down@3" is a down alert after three
// failed polls, "up" a recovery.
std::vector<std::string> events(const std::vector<WebhookRecorder::Post>& posts) {
    std::vector<std::string> out;
    for (const auto& p : posts) {
        if (p.body.starts_with(R"({"event":"down")")) {
            size_t at = p.body.find("\"failed_polls\":") + 15;
            out.push_back("down@" + p.body.substr(at, p.body.find(',', at) - at));
        } else {
            out.push_back(p.body.starts_with(R"({"event":"up")") ? "up" : p.body);
        }
    }
    return out;
}

TEST(AlertWatch, DownOnceAtTheThresholdAndUpOnceAfterIt) {
    struct Case {
        const char* polls;  // F failed, S succeeded, U: the webhook is set from this poll on
        int64_t threshold;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"UFFSFF", 3, {}},
        {"UFFFFFS", 3, {"down@3", "up"}},
        {"UFFFSFFFS", 3, {"down@3", "up", "down@3", "up"}},
        {"USSFSS", 1, {"down@1", "up"}},
        {"USFFFSSS", 0, {"down@3", "up"}},  // below 1: the default, 3
        {"FFFFUFS", 3, {"down@5", "up"}},   // down before the webhook was set: told at the next failure
        {"FFFFSU", 3, {}},                  // over before the webhook was set
    };
    for (const auto& c : cases) {
        WebhookRecorder hook;
        size_t want = c.want.size();
        {
            Sender sender(Backoff{.first = 5ms, .attemptLimit = 5s});
            Watch watch(sender);
            Settings settings;
            settings.AlertFailedPolls = c.threshold;
            const Stream s{.ID = "s1", .Name = "Main"};
            for (const char* p = c.polls; *p; ++p) {
                if (*p == 'U') {
                    settings.AlertWebhookURL = hook.url();
                    continue;
                }
                Sample sample{.StreamID = "s1", .Time = Instant::Now(), .Online = *p == 'S'};
                if (!sample.Online) sample.Err = "refused";
                watch.Observe(s, sample, settings, "Radio");
            }
            hook.WaitFor(want, 5s);
            while (sender.Pending() > 0) std::this_thread::sleep_for(5ms);
        }
        EXPECT_EQ(events(hook.Posts()), c.want) << c.polls;
    }
}

TEST(AlertWatch, SinceIsTheFirstFailedPollOfTheRun) {
    WebhookRecorder hook;
    Sender sender(Backoff{.first = 5ms, .attemptLimit = 5s});
    Watch watch(sender);
    Settings settings{.AlertWebhookURL = hook.url(), .AlertFailedPolls = 2};
    const Stream s{.ID = "s1", .Name = "Main"};
    const char* times[] = {"2026-12-18T10:00:00+01:00", "2026-12-18T10:00:30+01:00", "2026-12-18T10:01:00+01:00"};
    for (int i = 0; i < 3; ++i) {
        Sample sample{.StreamID = "s1", .Time = *ParseRFC3339(times[i]), .Online = i == 2, .Err = i < 2 ? "x" : ""};
        watch.Observe(s, sample, settings, "Radio");
    }
    auto posts = hook.WaitFor(2);
    ASSERT_EQ(posts.size(), 2u);
    for (const auto& p : posts) EXPECT_NE(p.body.find(R"("since":"2026-12-18T10:00:00+01:00")"), std::string::npos);
    EXPECT_NE(posts[0].body.find(R"("at":"2026-12-18T10:00:30+01:00")"), std::string::npos) << posts[0].body;
    EXPECT_NE(posts[1].body.find(R"("at":"2026-12-18T10:01:00+01:00")"), std::string::npos) << posts[1].body;
}

}  // namespace
}  // namespace sonarik::alerts
