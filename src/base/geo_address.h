// The default address of the geo database download: DB-IP's monthly free
// city-level CSV, gzip-compressed; {YYYY} and {MM} stand for year and month.
// Here because both the settings and the geo manager fall back to it.
#pragma once

namespace sonarik {

inline constexpr char kDefaultGeoURL[] = "https://download.db-ip.com/free/dbip-city-lite-{YYYY}-{MM}.csv.gz";

}  // namespace sonarik
