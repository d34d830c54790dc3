// Summing the samples of a period per bucket (see chart_series.h). Days come
// in date order and each day's polls in time order, so a day's buckets are
// sorted on their own and only the buckets around midnight can meet those of
// the day before: the series grows by appending, merging just that seam.
#include "analytics/chart_series.h"

#include <algorithm>

namespace sonarik::analytics {

namespace {

constexpr int64_t kMaxReserved = 16 << 20;  // 256 MB of address space at most

bool byTime(const ChartPoint& a, const ChartPoint& b) { return a.unixSec < b.unixSec; }

// Sorts the points and adds up those of the same bucket, from index first on.
void combine(std::vector<ChartPoint>& points, size_t first) {
    if (!std::is_sorted(points.begin() + static_cast<ptrdiff_t>(first), points.end(), byTime))
        std::sort(points.begin() + static_cast<ptrdiff_t>(first), points.end(), byTime);
    size_t out = first;
    for (size_t i = first; i < points.size(); ++i) {
        if (out > first && points[out - 1].unixSec == points[i].unixSec) points[out - 1].listeners += points[i].listeners;
        else points[out++] = points[i];
    }
    points.resize(out);
}

// Appends the sorted, combined day to the series.
void append(std::vector<ChartPoint>& series, const std::vector<ChartPoint>& day) {
    if (day.empty()) return;
    const auto seam = std::lower_bound(series.begin(), series.end(), day.front(), byTime);
    const size_t from = static_cast<size_t>(seam - series.begin());
    const size_t middle = series.size();
    series.insert(series.end(), day.begin(), day.end());
    if (from == middle) return;
    std::inplace_merge(series.begin() + static_cast<ptrdiff_t>(from), series.begin() + static_cast<ptrdiff_t>(middle),
                       series.end(), byTime);
    combine(series, from);
}

}  // namespace

std::vector<ChartPoint> SummedSeries(PeriodScan& scan, const std::vector<std::string>& streamIDs, int64_t bucketSec) {
    const Instant from = scan.selection().from, to = scan.selection().to;
    std::vector<ChartPoint> series, day;
    // The period holds at most this many buckets. Reserving them up front
    // spares the copies of a growing vector (three times the series at the
    // moment it grows); pages never touched take no memory.
    const int64_t bound = SecondsBetween(from, to) / (bucketSec > 0 ? bucketSec : 30) + 2;
    if (bound > 0 && bound <= kMaxReserved) series.reserve(static_cast<size_t>(bound));
    constexpr ColumnSet want = Columns({SampleColumns::kTimeSec, SampleColumns::kTimeNsec, SampleColumns::kStream,
                                        SampleColumns::kListeners});
    scan.SampleDays(want, [&](const SampleColumns& cols) {
        // How often each of the day's stream codes is listed.
        std::vector<int64_t> times(cols.texts.Size(), 0);
        bool any = false;
        for (const std::string& id : streamIDs)
            if (auto code = cols.texts.Find(id)) times[*code] += 1, any = true;
        if (!any) return;
        day.clear();
        for (size_t i = 0; i < cols.Rows(); ++i) {
            const int64_t n = times[cols.stream[i]];
            if (n == 0) continue;
            const Instant t = Instant::FromUnix(cols.timeSec[i], cols.timeNsec[i]);
            if (t < from || t > to) continue;
            day.push_back({ChartBucketKey(t, bucketSec), n * cols.listeners[i]});
        }
        combine(day, 0);
        append(series, day);
    });
    return series;
}

}  // namespace sonarik::analytics
