// When the station is listened to over a typical week: the average summed
// listeners per local hour of day and day of week, weighing each sample by
// the time it stands for (poll_step.h). The time of each hour of the week is
// counted from the first sample of the period to where the last one stands
// for, gaps included: a gap is no listening.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "analytics/period_scan.h"

namespace sonarik::analytics {

struct HeatMap {
    // [day of week, Monday first][hour of day], local time; 0 where no time of the period fell.
    std::array<std::array<double, 24>, 7> average{};
    double highest = 0;
};

// Adds up listener seconds and the seconds they fall in, per cell.
class WeekHeat {
public:
    // listeners stood from fromSec to toSec (Unix seconds).
    void Add(int64_t fromSec, int64_t toSec, int64_t listeners);
    HeatMap Finish() const;

    // The local offset at a Unix second, looked up once per quarter hour.
    class Offsets {
    public:
        int32_t At(int64_t unixSec);

    private:
        int64_t quarter_ = INT64_MIN;
        int32_t offset_ = 0;
    };

private:
    using Cells = std::array<std::array<int64_t, 24>, 7>;
    Cells listenerSec_{};
    Offsets offsets_;
    int64_t first_ = INT64_MAX, last_ = INT64_MIN;  // the time the spans cover, from the first to the last
};

// The heat map of the streams over the scan's period; pollStep counts for a
// day whose samples give no step.
HeatMap WeekHeatMap(PeriodScan& scan, const std::vector<std::string>& streamIDs, int64_t pollStep);

}  // namespace sonarik::analytics
