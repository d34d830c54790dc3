// The statistics chart: the listener count over the period as an SVG area
// and line, with a three-line grid and the first and last time; long series
// are thinned to what the chart's pixels can show.
#pragma once

#include <vector>

#include "model/records.h"
#include "web/template.h"

namespace sonarik::web {

// samples ascending by time. Up to twice width samples each become a point;
// a longer series draws per pixel column its first, lowest, highest and last
// sample. The time labels show the year when the samples span more than 365 days.
Html renderChart(const std::vector<Sample>& samples, int width, int height);

}  // namespace sonarik::web
