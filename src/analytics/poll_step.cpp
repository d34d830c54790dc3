// A day's poll step from its samples (see poll_step.h).
#include "analytics/poll_step.h"

#include <algorithm>
#include <numeric>
#include <tuple>

namespace sonarik::analytics {

// Sorts row numbers by stream and time, leaving the columns untouched, so a stream's consecutive
// samples become neighbours even when the day's rows mix streams.
int64_t DayStep(const SampleColumns& day) {
    std::vector<uint32_t> rows(day.Rows());
    std::iota(rows.begin(), rows.end(), 0);
    auto before = [&](uint32_t a, uint32_t b) {
        return std::tie(day.stream[a], day.timeSec[a], day.timeNsec[a]) <
               std::tie(day.stream[b], day.timeSec[b], day.timeNsec[b]);
    };
    std::sort(rows.begin(), rows.end(), before);
    std::vector<int64_t> gaps;
    gaps.reserve(rows.size());
    for (size_t i = 1; i < rows.size(); ++i) {
        // The step from one stream's last sample to another's first is no poll gap.
        if (day.stream[rows[i]] != day.stream[rows[i - 1]]) continue;
        const int64_t gap = day.timeSec[rows[i]] - day.timeSec[rows[i - 1]];
        if (gap > 0) gaps.push_back(gap);
    }
    if (gaps.empty()) return 0;
    // Rounds down to the lower middle: gaps 5, 10, 30, 60 give index 1, so 10.
    const auto middle = gaps.begin() + static_cast<ptrdiff_t>((gaps.size() - 1) / 2);
    std::nth_element(gaps.begin(), middle, gaps.end());
    return *middle;
}

}  // namespace sonarik::analytics
