// A stream's health: stale after three poll intervals without a success,
// counted from the program's start before the first success; disabled
// streams never stale.
#include "web/stream_health.h"

#include <gtest/gtest.h>

namespace sonarik::web {
namespace {

TEST(StreamHealth, StaleAfterThreeIntervalsWithoutSuccess) {
    const Instant started = Instant::FromUnix(1'800'000'000);
    struct Case {
        const char* what;
        bool enabled;
        int64_t successAt;  // seconds after start; -1: none yet
        int64_t now;        // seconds after start
        bool stale;
        int64_t staleAt;  // seconds after start; -1: none
    };
    for (const Case& c : {
             Case{"fresh success", true, 100, 110, false, 190},
             Case{"just before three intervals", true, 100, 189, false, 190},
             Case{"three intervals", true, 100, 190, true, -1},
             Case{"no success yet, just started", true, -1, 10, false, 90},
             Case{"no success since start", true, -1, 95, true, -1},
             Case{"disabled, never polled", false, -1, 1000, false, -1},
             Case{"disabled after a success", false, 100, 1000, false, -1},
         }) {
        LiveStreamState s;
        s.stream.Enabled = c.enabled;
        if (c.successAt >= 0) s.polls.LastSuccess = started.AddSeconds(c.successAt);
        const StreamHealth h = HealthOf(s, 30, started.AddSeconds(c.now), started);
        EXPECT_EQ(h.stale, c.stale) << c.what;
        EXPECT_EQ(h.staleAt, c.staleAt < 0 ? std::optional<Instant>() : started.AddSeconds(c.staleAt)) << c.what;
    }
}

}  // namespace
}  // namespace sonarik::web
