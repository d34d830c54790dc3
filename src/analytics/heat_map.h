// When the station is listened to over a typical week: the summed listeners
// of the chart's series averaged per local hour of day and day of week.
#pragma once

#include <array>
#include <vector>

#include "analytics/chart_series.h"

namespace sonarik::analytics {

struct HeatMap {
    // [day of week, Monday first][hour of day], local time; 0 where no poll fell.
    std::array<std::array<double, 24>, 7> average{};
    double highest = 0;
};

HeatMap WeekHeatMap(const std::vector<ChartPoint>& series);

}  // namespace sonarik::analytics
