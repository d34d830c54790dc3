// The clock of the recording: every round polls each enabled stream at the
// same time (the streams of one Icecast server together) and hands each
// stream's result to the store's ingest (and its outcome to the stream-down
// alerts, which only queue), then waits the poll interval, until shutdown.
#pragma once

#include <stop_token>

#include "alerts/watch.h"
#include "collect/collector.h"
#include "store/geo_resolver.h"
#include "store/store.h"

namespace sonarik {

// Rounds until stop fires; the first starts at once. alerts may be null (no alerts).
void pollLoop(std::stop_token stop, Store& store, const Collector& collector, const GeoResolver* geo,
              alerts::Watch* alerts = nullptr);
// One round: returns when every enabled stream has been polled and ingested.
void pollOnce(std::stop_token stop, Store& store, const Collector& collector, const GeoResolver* geo,
              alerts::Watch* alerts = nullptr);

}  // namespace sonarik
