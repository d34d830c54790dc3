// The step a day's samples were recorded with, and the time a sample stands
// for. The poll interval can change at any time, so the figures never take it
// from today's settings: a day's step is the median gap between consecutive
// samples of one stream (over all its streams), and a sample stands for the
// time until its stream's next sample, at most twice the step. A longer gap
// (polling stopped, the program was down) is no listening at all.
#pragma once

#include <cstdint>

#include "analytics/columns.h"

namespace sonarik::analytics {

// The median (the lower one of an even count) of the gaps in whole seconds
// between a stream's consecutive samples of the day, gaps of 0 left out; 0
// when the day has no gap.
int64_t DayStep(const SampleColumns& day);

// The step to count with: the day's, or fallback (the configured poll
// interval) when the day's samples give none; at least a second.
inline int64_t StepOr(int64_t dayStep, int64_t fallback) {
    const int64_t step = dayStep > 0 ? dayStep : fallback;
    return step > 0 ? step : 1;
}

// The seconds a sample stands for when its stream's next sample comes gapSec
// later.
inline int64_t CoveredSec(int64_t gapSec, int64_t stepSec) {
    if (gapSec <= 0) return 0;
    return gapSec < 2 * stepSec ? gapSec : 2 * stepSec;
}

}  // namespace sonarik::analytics
