// Averaging the series per local hour and weekday (see heat_map.h).
#include "analytics/heat_map.h"

#include "base/instant.h"

namespace sonarik::analytics {

namespace {

// Zones change their offset only on whole quarter hours, so one look-up per
// quarter hour serves every poll in it (a year has a million polls).
class LocalOffsets {
public:
    int32_t At(int64_t unixSec) {
        const int64_t quarter = floorDiv(unixSec, 900);
        if (quarter != quarter_) {
            quarter_ = quarter;
            offset_ = LocalOffsetAt(quarter * 900);
        }
        return offset_;
    }

    static int64_t floorDiv(int64_t a, int64_t b) { return a / b - (a % b < 0 ? 1 : 0); }

private:
    int64_t quarter_ = INT64_MIN;
    int32_t offset_ = 0;
};

}  // namespace

HeatMap WeekHeatMap(const std::vector<ChartPoint>& series) {
    std::array<std::array<int64_t, 24>, 7> sum{}, polls{};
    LocalOffsets offsets;
    for (const ChartPoint& p : series) {
        const int64_t local = p.unixSec + offsets.At(p.unixSec);
        const int64_t days = LocalOffsets::floorDiv(local, 86400);
        const size_t weekday = static_cast<size_t>((days % 7 + 7 + 3) % 7);  // 1970-01-01 was a Thursday
        const size_t hour = static_cast<size_t>((local - days * 86400) / 3600);
        sum[weekday][hour] += p.listeners;
        polls[weekday][hour] += 1;
    }
    HeatMap map;
    for (size_t d = 0; d < 7; ++d) {
        for (size_t h = 0; h < 24; ++h) {
            if (polls[d][h] == 0) continue;
            map.average[d][h] = static_cast<double>(sum[d][h]) / static_cast<double>(polls[d][h]);
            map.highest = std::max(map.highest, map.average[d][h]);
        }
    }
    return map;
}

}  // namespace sonarik::analytics
