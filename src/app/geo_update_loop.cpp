// The daily round of the geo update. The settings are read afresh each round,
// so a new address or interval applies without a restart; each outcome is
// logged, and the next round's time is published for the configuration page.
#include "app/geo_update_loop.h"

#include "base/log.h"
#include "base/wait.h"

namespace sonarik {

void geoUpdateLoop(std::stop_token stop, Store& store, geo::Manager& manager) {
    while (!stop.stop_requested()) {
        Settings s = store.GetSettings();
        if (s.GeoAutoUpdate && manager.Due(s.GeoUpdateDays, s.GeoURL)) {
            if (auto updated = manager.UpdateNow(Context{stop, std::nullopt}, s.GeoURL); !updated)
                Logf("geo auto-update failed: {}", updated.error().message());
            else
                Logf("geo database updated from {}", manager.MetaInfo().URL);
        }
        manager.SetNextRound(Instant::Now().AddSeconds(24 * 3600));
        if (!SleepUnlessStopped(stop, std::chrono::hours(24))) return;
    }
}

}  // namespace sonarik
