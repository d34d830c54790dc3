// The retention rounds. The settings are read by the store in each round, so
// turning deletion on or off, or a new period, applies from the next one.
#include "app/retention_loop.h"

#include <algorithm>

#include "base/wait.h"

namespace sonarik {

void retentionLoop(std::stop_token stop, Store& store) {
    while (!stop.stop_requested()) {
        (void)store.ApplyRetention();
        const int64_t untilMidnight = std::max<int64_t>(NanosBetween(Instant::Now(), store.NextRetentionRun()), 0);
        // A second past midnight, so that the new day has surely begun.
        if (!SleepUnlessStopped(stop, std::chrono::nanoseconds(untilMidnight) + std::chrono::seconds(1))) return;
    }
}

}  // namespace sonarik
