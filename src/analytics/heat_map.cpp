// Averaging the listening per local hour and weekday (see heat_map.h). Zones
// change their offset only on whole quarter hours, so time is cut into
// quarter hours, each looked up once: a span's parts and the period's time
// fall into cells by the quarter they lie in.
#include "analytics/heat_map.h"

#include <algorithm>

#include "analytics/stream_samples.h"
#include "base/instant.h"

namespace sonarik::analytics {

namespace {

constexpr int64_t kQuarter = 900;

int64_t floorDiv(int64_t a, int64_t b) { return a / b - (a % b < 0 ? 1 : 0); }

// Hands f(weekday, hour, seconds) every quarter-hour part of [fromSec, toSec).
template <typename F>
void eachCellPart(WeekHeat::Offsets& offsets, int64_t fromSec, int64_t toSec, F&& f) {
    for (int64_t at = fromSec; at < toSec;) {
        const int64_t end = std::min(toSec, (floorDiv(at, kQuarter) + 1) * kQuarter);
        const int64_t local = at + offsets.At(at);
        const int64_t days = floorDiv(local, 86400);
        const size_t weekday = static_cast<size_t>((days % 7 + 7 + 3) % 7);  // 1970-01-01 was a Thursday
        const size_t hour = static_cast<size_t>((local - days * 86400) / 3600);
        f(weekday, hour, end - at);
        at = end;
    }
}

}  // namespace

int32_t WeekHeat::Offsets::At(int64_t unixSec) {
    const int64_t quarter = floorDiv(unixSec, kQuarter);
    if (quarter != quarter_) {
        quarter_ = quarter;
        offset_ = LocalOffsetAt(quarter * kQuarter);
    }
    return offset_;
}

void WeekHeat::Add(int64_t fromSec, int64_t toSec, int64_t listeners) {
    if (toSec <= fromSec) return;
    first_ = std::min(first_, fromSec);
    last_ = std::max(last_, toSec);
    eachCellPart(offsets_, fromSec, toSec,
                 [&](size_t d, size_t h, int64_t sec) { listenerSec_[d][h] += listeners * sec; });
}

HeatMap WeekHeat::Finish() const {
    Cells seconds{};
    Offsets offsets;
    if (first_ < last_)
        eachCellPart(offsets, first_, last_, [&](size_t d, size_t h, int64_t sec) { seconds[d][h] += sec; });
    HeatMap map;
    for (size_t d = 0; d < 7; ++d) {
        for (size_t h = 0; h < 24; ++h) {
            if (seconds[d][h] == 0) continue;
            map.average[d][h] = static_cast<double>(listenerSec_[d][h]) / static_cast<double>(seconds[d][h]);
            map.highest = std::max(map.highest, map.average[d][h]);
        }
    }
    return map;
}

HeatMap WeekHeatMap(PeriodScan& scan, const std::vector<std::string>& streamIDs, int64_t pollStep) {
    WeekHeat heat;
    auto add = [&](uint32_t, int64_t fromSec, int64_t toSec, int64_t listeners) {
        heat.Add(fromSec, toSec, listeners);
    };
    ForEachSpan(scan, streamIDs, pollStep > 0 ? pollStep : 30, add);
    return heat.Finish();
}

}  // namespace sonarik::analytics
