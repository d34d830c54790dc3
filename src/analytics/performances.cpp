// Counting the sessions that overlap each play (see performances.h).
#include "analytics/performances.h"

#include <algorithm>

namespace sonarik::analytics {

PerformanceCount::Plays& PerformanceCount::of(std::string_view stream) {
    auto it = std::find_if(streams_.begin(), streams_.end(), [&](const Plays& p) { return p.stream == stream; });
    if (it != streams_.end()) return *it;
    streams_.push_back({});
    streams_.back().stream = stream;
    return streams_.back();
}

void PerformanceCount::AddPlay(std::string_view stream, const Instant& start, const Instant& end) {
    Plays& p = of(stream);
    // Kept ascending even where imported day files overlap in time, so that
    // the searches stay well defined.
    const int64_t s = std::max(start.UnixNanos(), p.startNs.empty() ? INT64_MIN : p.startNs.back());
    const int64_t e = std::max(end.UnixNanos(), p.endNs.empty() ? INT64_MIN : p.endNs.back());
    p.startNs.push_back(s);
    p.endNs.push_back(std::max(s, e));
}

void PerformanceCount::CountSessions(PeriodScan& scan, int64_t minSessionSec) {
    for (Plays& p : streams_) p.counts.assign(p.startNs.size() + 1, 0);
    std::vector<Plays*> playsOf;  // by the day's stream code
    constexpr ColumnSet want = PeriodScan::kFilterColumns | Columns({SessionColumns::kDuration});
    scan.SessionDays(want, [&](const SessionColumns& day) {
        const auto code = scan.StreamCode(day.texts);
        if (!code) return;
        playsOf.assign(day.texts.Size(), nullptr);
        for (Plays& p : streams_)
            if (auto c = day.texts.Find(p.stream)) playsOf[*c] = &p;
        for (size_t i = 0; i < day.Rows(); ++i) {
            Plays* p = playsOf[day.stream[i]];
            if (!p || day.durationSec[i] < minSessionSec || !scan.Kept(day, i, *code)) continue;
            const int64_t start = Instant::FromUnix(day.startSec[i], day.startNsec[i]).UnixNanos();
            const int64_t end = Instant::FromUnix(day.endSec[i], day.endNsec[i]).UnixNanos();
            // The plays that end after the session starts and start before it ends.
            const auto first = std::upper_bound(p->endNs.begin(), p->endNs.end(), start) - p->endNs.begin();
            const auto last = std::lower_bound(p->startNs.begin(), p->startNs.end(), end) - p->startNs.begin();
            if (first >= last) continue;
            p->counts[static_cast<size_t>(first)] += 1;
            p->counts[static_cast<size_t>(last)] -= 1;
        }
    });
    for (Plays& p : streams_) {
        int64_t running = 0;
        for (size_t k = 0; k < p.startNs.size(); ++k) {
            running += p.counts[k];
            // A play of one sample lasts no time: no session receives a part of it.
            p.counts[k] = p.startNs[k] < p.endNs[k] ? running : 0;
        }
    }
}

int64_t PerformanceCount::Next(std::string_view stream) {
    Plays& p = of(stream);
    return p.next < p.startNs.size() ? p.counts[p.next++] : 0;
}

}  // namespace sonarik::analytics
