// The geo database the recording benchmarks look listeners up in: the real
// table over a generated city file of 3,000,000 ranges, kept in the
// benchmark's folder once made.
#pragma once

#include <string>

#include "base/files.h"
#include "geo/city_generator.h"
#include "geo/db.h"

namespace sonarik::bench {

inline void loadBenchGeo(geo::DB& db, const std::string& dir) {
    const std::string csv = dir + "/geo-city-3m.csv";
    if (!FileExists(csv)) {
        (void)MakeDirs(dir);
        geo::geotest::CityCsvGenerator gen(11, 150'000);
        std::string text;
        gen.ranges(3'000'000, [&](const geo::geotest::GeneratedRange& r) { gen.appendRow(text, r); });
        (void)WriteFileAtomic(csv, text);
    }
    (void)db.LoadFile(csv);
}

}  // namespace sonarik::bench
