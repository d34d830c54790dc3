// HealthOf: the age of the last success against three poll intervals.
#include "web/stream_health.h"

namespace sonarik::web {

StreamHealth HealthOf(const LiveStreamState& s, int64_t pollSeconds, const Instant& now, const Instant& started) {
    if (!s.stream.Enabled) return {};
    const Instant since = s.polls.LastSuccess.IsZero() ? started : s.polls.LastSuccess;
    const Instant staleAt = since.AddSeconds(kStaleIntervals * pollSeconds);
    if (now >= staleAt) return StreamHealth{.stale = true};
    return StreamHealth{.staleAt = staleAt};
}

}  // namespace sonarik::web
