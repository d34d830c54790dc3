// One thread per enabled stream per round; the store's lock serialises the ingests.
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
    std::vector<std::jthread> tasks;
    for (Stream s : store.EnabledStreams()) {
        tasks.emplace_back([&, s = std::move(s)] {
            // Read right before the poll reads the wall clock for the sample's Time.
            const auto started = std::chrono::steady_clock::now();
            PollResult r = collector.Poll(Context{stop, std::nullopt}, s);
            const PollInfo info{
                .listed = r.listed, .steady = started, .took = std::chrono::steady_clock::now() - started};
            if (alerts) alerts->Observe(s, r.sample, settings, station);
            store.Ingest(s.ID, std::move(r.sample), std::move(r.listeners), geo, info);
        });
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
