// The statistics chart: the listener count over the period as an SVG area
// and line, with a three-line grid and the first and last time; long series
// are thinned to what the chart's pixels can show.
#pragma once

#include <vector>

#include "analytics/chart_series.h"
#include "web/template.h"

namespace sonarik::web {

// points ascending by time. Up to twice width points are each drawn; a longer
// series draws per pixel column its first, lowest, highest and last point.
// The time labels, in local time, show the year when the points span more
// than 365 days.
Html renderChart(const std::vector<analytics::ChartPoint>& points, int width, int height);

}  // namespace sonarik::web
