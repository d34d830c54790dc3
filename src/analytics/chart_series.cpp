// Summing the buckets of a period (see chart_series.h). Buckets come in
// order except where imported day files overlap in time; then the series is
// sorted once at the end and buckets of the same start are added up.
#include "analytics/chart_series.h"

#include <algorithm>

#include "analytics/stream_samples.h"

namespace sonarik::analytics {

namespace {

constexpr int64_t kMaxReserved = 16 << 20;  // 256 MB of address space at most

bool byTime(const ChartPoint& a, const ChartPoint& b) { return a.unixSec < b.unixSec; }

// Sorts the points, adds up those of the same bucket and marks the gaps
// longer than twice step.
void combine(std::vector<ChartPoint>& points, int64_t step) {
    std::stable_sort(points.begin(), points.end(), byTime);
    size_t out = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        if (out > 0 && points[out - 1].unixSec == points[i].unixSec) {
            points[out - 1].listeners += points[i].listeners;
            continue;
        }
        points[out] = points[i];
        points[out].afterGap = out > 0 && points[i].unixSec - points[out - 1].unixSec > 2 * step;
        ++out;
    }
    points.resize(out);
}

}  // namespace

std::vector<ChartPoint> SummedSeries(PeriodScan& scan, const std::vector<std::string>& streamIDs, int64_t pollStep) {
    const int64_t fallback = pollStep > 0 ? pollStep : 30;
    const Instant from = scan.selection().from, to = scan.selection().to;
    // How often each slot is listed.
    std::vector<int64_t> times(streamIDs.size(), 0);
    for (size_t k = 0; k < streamIDs.size(); ++k)
        times[std::find(streamIDs.begin(), streamIDs.end(), streamIDs[k]) - streamIDs.begin()] += 1;

    std::vector<ChartPoint> series;
    // The period holds at most this many buckets of the configured step.
    // Reserving them up front spares the copies of a growing vector (three
    // times the series at the moment it grows); pages never touched take no memory.
    const int64_t bound = SecondsBetween(from, to) / fallback + 2;
    if (bound > 0 && bound <= kMaxReserved) series.reserve(static_cast<size_t>(bound));
    int64_t lastStep = 0, smallestStep = INT64_MAX;
    bool sorted = true;
    ForEachBucket(scan, streamIDs, fallback, [&](int64_t start, int64_t step, std::span<const BucketValue> values) {
        int64_t sum = 0;
        for (const BucketValue& v : values) sum += times[v.slot] * v.listeners;
        ChartPoint p{start, sum, false};
        if (!series.empty()) {
            sorted = sorted && series.back().unixSec < start;
            p.afterGap = start - series.back().unixSec > 2 * lastStep;
        }
        series.push_back(p);
        lastStep = step;
        smallestStep = std::min(smallestStep, step);
    });
    if (!sorted) combine(series, smallestStep);
    return series;
}

}  // namespace sonarik::analytics
