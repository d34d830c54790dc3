// One thread per server per round (an Icecast server's streams share one, every
// other stream has its own); each stream's result is ingested on its own, and
// the store's lock serialises the ingests.
#include "app/poll_loop.h"

#include <chrono>
#include <thread>
#include <vector>

#include "base/wait.h"

namespace sonarik {

void pollOnce(std::stop_token stop, Store& store, const Collector& collector, const GeoResolver* geo,
              alerts::Watch* alerts) {
    const Settings settings = store.GetSettings();
    const std::string station = store.PrimaryStation().Name;
    const PollSink ingest = [&](const Stream& s, PollResult r, std::chrono::nanoseconds took) {
        if (alerts) alerts->Observe(s, r.sample, settings, station);
        const PollInfo info{.listed = r.listed, .steady = r.steady, .took = took};
        store.Ingest(s.ID, std::move(r.sample), std::move(r.listeners), geo, info);
    };
    std::vector<std::jthread> tasks;
    for (std::vector<Stream>& group : Collector::GroupByServer(store.EnabledStreams())) {
        tasks.emplace_back(
            [&, group = std::move(group)] { collector.PollServer(Context{stop, std::nullopt}, group, ingest); });
    }
    // The jthreads join as they go out of scope: the round waits for its slowest stream.
}

void pollLoop(std::stop_token stop, Store& store, const Collector& collector, const GeoResolver* geo,
              alerts::Watch* alerts) {
    while (!stop.stop_requested()) {
        int64_t interval = store.GetSettings().PollSeconds;
        if (interval <= 0) interval = 30;
        pollOnce(stop, store, collector, geo, alerts);
        if (!SleepUnlessStopped(stop, std::chrono::seconds(interval))) return;
    }
}

}  // namespace sonarik
