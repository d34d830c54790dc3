// Keeps the geo database fresh: once a day asks the geo manager whether a
// download is due under the current settings and, if so, has it made.
#pragma once

#include <stop_token>

#include "geo/manager.h"
#include "store/store.h"

namespace sonarik {

// Daily rounds until stop fires; the first starts at once.
void geoUpdateLoop(std::stop_token stop, Store& store, geo::Manager& manager);

}  // namespace sonarik
