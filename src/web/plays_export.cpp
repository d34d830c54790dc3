// plays.csv: the plays of the statistics page's period and stream, one row
// each in start order, written in chunks while the days are walked (a year
// of two streams is a quarter of a million rows).
#include <unordered_map>

#include <fmt/format.h>

#include "analytics/plays.h"
#include "web/csv.h"
#include "web/server.h"
#include "web/stats.h"

namespace sonarik::web {

namespace {

// RFC 3339 in UTC with whole seconds.
std::string utcTime(const Instant& t) { return FormatRFC3339(Instant::FromUnix(t.UnixSeconds())); }

// Listener seconds as hours with three decimals, rounded half up.
std::string hoursText(int64_t listenerSeconds) {
    const int64_t milli = (listenerSeconds * 1000 + 1800) / 3600;
    return fmt::format("{}.{:03}", milli / 1000, milli % 1000);
}

}  // namespace

void Server::exportPlays(Response& w, Request& r) {
    const Instant now = clock_();
    const sessionSelection sel = selectionOf(st_, r, now);
    // A deleted stream's plays keep its ID for a name.
    std::unordered_map<std::string, std::string> names;
    for (const Stream& s : st_.Streams()) names.emplace(s.ID, s.Name);
    const int64_t step = std::max<int64_t>(st_.GetSettings().PollSeconds, 1);
    w.SetHeader("Content-Type", "text/csv");
    w.SetHeader("Content-Disposition", "attachment; filename=plays.csv");
    w.stream = [index = &indexer_->Index(), sel, now, names = std::move(names),
                step](const std::function<bool(std::string_view)>& write) {
        constexpr size_t kChunk = 64 * 1024;
        std::string buf;
        AppendCSVRecord(buf, {"start_utc", "end_utc", "stream_id", "stream_name", "artist", "title",
                              "listeners_at_start", "peak_listeners", "listening_hours"});
        bool open = true;
        analytics::PeriodScan scan(*index, {sel.From, sel.To, sel.Stream}, now);
        analytics::PlaysInOrder(scan, step, [&](const analytics::Play& p) {
            const auto name = names.find(p.streamID);
            AppendCSVRecord(buf, {utcTime(p.start), utcTime(p.end), p.streamID,
                                  name == names.end() ? p.streamID : name->second, p.artist, p.title,
                                  std::to_string(p.listenersAtStart), std::to_string(p.peakListeners),
                                  hoursText(p.listenerSeconds)});
            if (buf.size() < kChunk) return true;
            open = write(buf);
            buf.clear();
            return open;
        });
        if (open && !buf.empty()) write(buf);
    };
}

}  // namespace sonarik::web
