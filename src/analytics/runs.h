// Runs (see RunColumns) from the samples of one day: all of them for the
// day's index, or those of a period for a day that the period cuts.
#pragma once

#include "analytics/columns.h"

namespace sonarik::analytics {

// The runs of every sample of the day.
void RunsOf(const SampleColumns& cols, RunColumns& out);
// The runs of the samples within [from, to] alone: a song already playing
// at from is a run from the first sample of the period on.
void RunsOf(const SampleColumns& cols, const Instant& from, const Instant& to, RunColumns& out);

}  // namespace sonarik::analytics
