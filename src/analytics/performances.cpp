// Counting the sessions that overlap each play (see performances.h).
#include "analytics/performances.h"

#include <algorithm>

namespace sonarik::analytics {

size_t PerformanceCount::Stream(std::string_view id) {
    auto it = std::find_if(streams_.begin(), streams_.end(), [&](const Plays& p) { return p.stream == id; });
    if (it == streams_.end()) {
        streams_.push_back({});
        streams_.back().stream = id;
        it = streams_.end() - 1;
    }
    return static_cast<size_t>(it - streams_.begin());
}

void PerformanceCount::AddPlay(size_t stream, int64_t startNs, int64_t endNs) {
    Plays& p = streams_[stream];
    // Kept ascending even where imported day files overlap in time, so that
    // the searches stay well defined.
    const int64_t s = std::max(startNs, p.startNs.empty() ? INT64_MIN : p.startNs.back());
    const int64_t e = std::max(endNs, p.endNs.empty() ? INT64_MIN : p.endNs.back());
    p.startNs.push_back(s);
    p.endNs.push_back(std::max(s, e));
}

namespace {

// The first index from first on whose value is at least v, in the ascending
// values: found by doubling steps, as a session spans a few plays only.
size_t gallop(const std::vector<int64_t>& values, size_t first, int64_t v) {
    size_t step = 1;
    while (first + step < values.size() && values[first + step] < v) step *= 2;
    const auto begin = values.begin() + static_cast<ptrdiff_t>(first + step / 2);
    const auto end = values.begin() + static_cast<ptrdiff_t>(std::min(first + step + 1, values.size()));
    return static_cast<size_t>(std::lower_bound(begin, end, v) - values.begin());
}

}  // namespace

void PerformanceCount::CountSessions(PeriodScan& scan, int64_t minSessionSec) {
    for (Plays& p : streams_) p.counts.assign(p.startNs.size() + 1, 0);
    // A day's rows come ascending by start, so each stream's first play
    // ending after a session's start only moves on: a cursor per stream.
    struct Cursor {
        Plays* plays = nullptr;
        size_t first = 0;
        int64_t lastStart = INT64_MIN;
    };
    std::vector<Cursor> cursorOf;  // by the day's stream code
    constexpr ColumnSet want = PeriodScan::kFilterColumns | Columns({SessionColumns::kDuration});
    scan.SessionDays(want, [&](const SessionColumns& day) {
        const auto code = scan.StreamCode(day.texts);
        if (!code) return;
        cursorOf.assign(day.texts.Size(), {});
        for (Plays& p : streams_)
            if (auto c = day.texts.Find(p.stream)) cursorOf[*c].plays = &p;
        for (size_t i = 0; i < day.Rows(); ++i) {
            Cursor& c = cursorOf[day.stream[i]];
            if (!c.plays || day.durationSec[i] < minSessionSec || !scan.Kept(day, i, *code)) continue;
            const Plays& p = *c.plays;
            const int64_t start = NanosOf(day.startSec[i], day.startNsec[i]);
            const int64_t end = NanosOf(day.endSec[i], day.endNsec[i]);
            // The plays that end after the session starts and start before it ends.
            if (start < c.lastStart) c.first = 0;
            c.lastStart = start;
            c.first = gallop(p.endNs, c.first, start + 1);
            const size_t last = gallop(p.startNs, c.first, end);
            if (c.first >= last) continue;
            c.plays->counts[c.first] += 1;
            c.plays->counts[last] -= 1;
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
    Plays& p = streams_[Stream(stream)];
    return p.next < p.startNs.size() ? p.counts[p.next++] : 0;
}

}  // namespace sonarik::analytics
