// Applies retention (the deletion of history older than the retention period,
// when the settings turn it on) at start and again after every local midnight.
#pragma once

#include <stop_token>

#include "store/store.h"

namespace sonarik {

// Rounds until stop fires; the first runs at once.
void retentionLoop(std::stop_token stop, Store& store);

}  // namespace sonarik
