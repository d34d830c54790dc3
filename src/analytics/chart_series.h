// The chart's series: the listeners of the given streams summed per bucket of
// the step the samples were recorded with, each stream counted by its last
// sample in the bucket (stream_samples.h), held as compact points (a year of
// 30-second polls is a million of them).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analytics/period_scan.h"

namespace sonarik::analytics {

// The listeners summed at one bucket, which starts at unixSec. afterGap: the
// bucket before lies more than twice its step back, a stretch in which no
// sample of any stream stood, so no listening; the chart draws no line across.
struct ChartPoint {
    int64_t unixSec = 0;
    int64_t listeners = 0;
    bool afterGap = false;
    bool operator==(const ChartPoint&) const = default;
};

// Ascending by time. A stream listed twice counts twice. pollStep counts for
// a day whose samples give no step (not positive: 30).
std::vector<ChartPoint> SummedSeries(PeriodScan& scan, const std::vector<std::string>& streamIDs, int64_t pollStep);

}  // namespace sonarik::analytics
