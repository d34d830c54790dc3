// Summing the samples of a period per bucket (see chart_series.h).
#include "analytics/chart_series.h"

#include <unordered_map>

namespace sonarik::analytics {

std::vector<Sample> SummedSamples(PeriodScan& scan, const std::vector<std::string>& streamIDs, int64_t bucketSec) {
    const Instant from = scan.selection().from, to = scan.selection().to;
    std::unordered_map<int64_t, int64_t> sums;
    constexpr ColumnSet want = Columns({SampleColumns::kTimeSec, SampleColumns::kTimeNsec, SampleColumns::kStream,
                                        SampleColumns::kListeners});
    scan.SampleDays(want, [&](const SampleColumns& day) {
        // How often each of the day's stream codes is listed.
        std::vector<int64_t> times(day.texts.Size(), 0);
        bool any = false;
        for (const std::string& id : streamIDs)
            if (auto code = day.texts.Find(id)) times[*code] += 1, any = true;
        if (!any) return;
        for (size_t i = 0; i < day.Rows(); ++i) {
            const int64_t n = times[day.stream[i]];
            if (n == 0) continue;
            const Instant t = Instant::FromUnix(day.timeSec[i], day.timeNsec[i]);
            if (t < from || t > to) continue;
            sums[ChartBucketKey(t, bucketSec)] += n * day.listeners[i];
        }
    });
    return ChartSeries(sums);
}

}  // namespace sonarik::analytics
