// The manager's files in the data directory: the choice of a CSV supplied by
// the user, and geo.meta.json, the record of the last download.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "geo/manager.h"

namespace sonarik::geo {

// The user's CSV: names ending in ".CSV", then in ".csv" (each list sorted by
// name), skipping geo-auto.csv in any letter case and directories. Empty when
// there is none.
std::string firstUserCSV(const std::string& dir);

// Meta as geo.meta.json holds it: members in order, two-space indent, no final
// line break, the time in RFC 3339 with its offset.
std::string encodeMeta(const Meta& meta);

// Meta from JSON text: keys matched without regard to letter case, unknown keys
// ignored, missing or null ones left at zero. nullopt when it does not decode.
std::optional<Meta> decodeMeta(std::string_view json);

}  // namespace sonarik::geo
