// The chart's series from the day index: the listeners of the given streams
// summed per bucket, exactly as SamplesRangeMulti sums them from the JSON,
// held as compact pairs (a year of 30-second polls is a million of them).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analytics/period_scan.h"

namespace sonarik::analytics {

// The listeners summed at one bucket, which starts at unixSec.
struct ChartPoint {
    int64_t unixSec = 0;
    int64_t listeners = 0;
    bool operator==(const ChartPoint&) const = default;
};

// Ascending by time. A stream listed twice counts twice; bucketSec not positive means 30.
std::vector<ChartPoint> SummedSeries(PeriodScan& scan, const std::vector<std::string>& streamIDs, int64_t bucketSec);

}  // namespace sonarik::analytics
