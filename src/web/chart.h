// The statistics chart: the listener count over the period as an SVG area
// and line, with a three-line grid and the first and last time.
#pragma once

#include <vector>

#include "model/records.h"
#include "web/template.h"

namespace sonarik::web {

// samples ascending by time; every sample becomes one point.
Html renderChart(const std::vector<Sample>& samples, int width, int height);

}  // namespace sonarik::web
