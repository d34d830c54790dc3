// The chart's series from the day index: the listeners of the given streams
// summed per bucket, exactly as SamplesRangeMulti sums them from the JSON.
#pragma once

#include <string>
#include <vector>

#include "analytics/period_scan.h"

namespace sonarik::analytics {

// A stream listed twice counts twice; bucketSec not positive means 30.
std::vector<Sample> SummedSamples(PeriodScan& scan, const std::vector<std::string>& streamIDs, int64_t bucketSec);

}  // namespace sonarik::analytics
