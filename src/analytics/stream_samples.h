// The samples of a period seen per stream, the two ways the figures count
// them (the step and the time a sample stands for: poll_step.h):
//  - in buckets of its day's step, each stream with at most one value per
//    bucket, the listeners of its last sample there: a restart or a slow
//    round that polls a stream twice in one step counts it once;
//  - as spans, each sample with the time it stands for.
// A period whose days were recorded with different steps (the interval was
// changed) has each day's buckets of that day's own step: a day of 30-second
// polls keeps its 30-second detail beside a day of 60-second ones, and no
// bucket ever holds two polls of a stream. Streams are slots, indices into
// the ids given; a stream listed twice is the slot of its first place.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "analytics/period_scan.h"

namespace sonarik::analytics {

struct BucketValue {
    uint32_t slot = 0;
    int64_t listeners = 0;
};

// A bucket of stepSec seconds begins at a multiple of its step since 1970
// (local midnights are such multiples for every step that divides an hour).
// fn(start, stepSec, values): the buckets ascending by start within a day,
// the days in date order; values ascending by slot. fallbackStep counts for a
// day whose samples give no step.
void ForEachBucket(PeriodScan& scan, const std::vector<std::string>& ids, int64_t fallbackStep,
                   const std::function<void(int64_t start, int64_t stepSec, std::span<const BucketValue>)>& fn);

// fn(slot, fromSec, toSec, listeners): every sample of the period with the
// time it stands for, per stream in time order; the period's last sample of a
// stream stands for no more than the time to the period's end. Spans of no
// time are left out.
void ForEachSpan(PeriodScan& scan, const std::vector<std::string>& ids, int64_t fallbackStep,
                 const std::function<void(uint32_t slot, int64_t fromSec, int64_t toSec, int64_t listeners)>& fn);

}  // namespace sonarik::analytics
