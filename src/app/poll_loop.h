// The clock of the recording: every round polls each enabled stream at the
// same time and hands each result to the store's ingest, then waits the poll
// interval, until shutdown.
#pragma once

#include <stop_token>

#include "collect/collector.h"
#include "store/geo_resolver.h"
#include "store/store.h"

namespace sonarik {

// Rounds until stop fires; the first starts at once.
void pollLoop(std::stop_token stop, Store& store, const Collector& collector, const GeoResolver* geo);
// One round: returns when every enabled stream has been polled and ingested.
void pollOnce(std::stop_token stop, Store& store, const Collector& collector, const GeoResolver* geo);

}  // namespace sonarik
