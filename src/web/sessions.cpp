// The statistics page ("/sessions") and sessions.csv: the sessions of a
// period, counted, averaged, ranked and bucketed, with the chart of the
// listener count over the same period.
#include <algorithm>

#include "analytics/chart_series.h"
#include "web/assets.h"
#include "web/chart.h"
#include "web/csv.h"
#include "web/server.h"
#include "web/stats.h"
#include "web/values.h"

namespace sonarik::web {

// Captures st by reference, so the store must outlive the returned function. FirstDay is asked
// only when that function is called.
HistoryStart HistoryStartOf(const Store& st) {
    return [&st]() -> std::optional<Instant> {
        if (auto day = st.FirstDay()) return Instant::FromLocalCivil(*day);
        return std::nullopt;
    };
}

std::vector<std::string> streamsSummed(const std::vector<Stream>& streams, const std::string& stream) {
    // The requested ID is returned without being looked up in streams, so an unknown one still
    // gives a list of one.
    if (!stream.empty()) return {stream};
    std::vector<std::string> ids;
    for (const Stream& s : streams) ids.push_back(s.ID);
    return ids;
}

// A setting of 0 or less becomes 1, so the step is never zero.
int64_t pollStepOf(const Store& st) { return std::max<int64_t>(st.GetSettings().PollSeconds, 1); }

sessionSelection selectionOf(const Store& st, const Request& r, const Instant& now) {
    sessionSelection sel;
    // The two ends may come back in the wrong order; both handlers below test reversedPeriod
    // before they scan.
    std::tie(sel.From, sel.To) = parseRange(r, now, HistoryStartOf(st));
    sel.Stream = r.Query("stream");
    // Only the exact text "on" counts, which is what a ticked HTML checkbox without a value of its
    // own sends.
    sel.Unique = r.Query("unique") == "on";
    return sel;
}

void sessionsFiltered(analytics::DayIndex& index, const sessionSelection& sel, const Instant& now,
                      const std::function<bool(const Session&)>& fn) {
    analytics::PeriodScan scan(index, {sel.From, sel.To, sel.Stream}, now);
    if (!sel.Unique) {
        scan.SessionsInOrder(fn);
        return;
    }
    // A later session can still add to an address's first row, so nothing reaches fn until the
    // scan has ended. Sessions of 60 s and 120 s from one address come out as one row of 180 s.
    // When fn stops early here, it shortens the output but not the scan.
    AddressMerger merged;
    scan.SessionsInOrder([&](const Session& s) {
        merged.Add(s);
        return true;
    });
    for (const Session& row : merged.Take())
        if (!fn(row)) return;
}

namespace {

// RFC 3339 with whole seconds and the instant's own offset.
std::string csvTime(const Instant& t) {
    // The zero instant becomes an empty CSV field instead of a made-up date.
    if (t.IsZero()) return "";
    return FormatRFC3339(Instant::FromUnix(t.UnixSeconds(), 0, t.OffsetSeconds()));
}

List labelValues(const std::vector<labelCount>& items) {
    List out;
    for (const labelCount& l : items) out.push_back(Map{{"Label", l.Label}, {"Count", l.Count}});
    return out;
}

}  // namespace

void Server::handleSessions(Response& w, Request& r) {
    // Read once, so that the period and the scan agree on the same "now".
    const Instant now = clock_();
    const sessionSelection sel = selectionOf(st_, r, now);
    const std::vector<Stream> streams = st_.Streams();
    // The form's values go in before the period is checked, so the error page still shows what was
    // chosen.
    Map page{{"Nav", "sessions"},
             {"Action", "/sessions"},
             {"Streams", ToList(streams)},
             {"StreamID", sel.Stream},
             {"From", inputValue(sel.From)},
             {"To", inputValue(sel.To)},
             {"Period", periodShown(r)},
             {"Unique", sel.Unique}};
    // On this path the map has PeriodError but no Chart, Avg, Count or rankings, and nothing is
    // scanned.
    if (reversedPeriod(sel)) {
        page.emplace("PeriodError", std::string(kReversedPeriod));
        render(w, EmbeddedFile("templates/sessions.html"), std::move(page));
        return;
    }
    analytics::PeriodScan scan(indexer_->Index(), {sel.From, sel.To, sel.Stream}, now);

    const sessionStats stats = statsOfScan(scan, sel.Unique);
    // The chart reuses the scan but is not given the unique flag; merging addresses changes the
    // figures only.
    Html chart =
        renderChart(analytics::SummedSeries(scan, streamsSummed(streams, sel.Stream), pollStepOf(st_)), 900, 240);

    page.insert({{"Chart", std::move(chart)},
                 {"Avg", stats.Avg},
                 {"Count", stats.Count},
                 {"Countries", ToList(stats.Countries)},
                 {"Players", labelValues(stats.Players)},
                 {"Buckets", labelValues(stats.Buckets)}});
    render(w, EmbeddedFile("templates/sessions.html"), std::move(page));
}

void Server::exportSessions(Response& w, Request& r) {
    const Instant now = clock_();
    const sessionSelection sel = selectionOf(st_, r, now);
    // Tested before the CSV headers and the stream are set, so the 400 does not go out as an
    // attachment.
    if (reversedPeriod(sel)) return w.Error(400, kReversedPeriod);
    w.SetHeader("Content-Type", "text/csv");
    w.SetHeader("Content-Disposition", "attachment; filename=sessions.csv");
    // sel and now are copied because the stored function can run after this one has returned; the
    // index is held by pointer and must still exist then.
    w.stream = [index = &indexer_->Index(), sel, now](const std::function<bool(std::string_view)>& write) {
        ChunkedBody body(write);
        AppendCSVRecord(body.buf(), {"stream_id", "ip", "country", "country_name", "state", "city", "agent", "start",
                                     "end", "duration_sec"});
        // The fields must stay in the order of the header record above.
        sessionsFiltered(*index, sel, now, [&](const Session& s) {
            AppendCSVRecord(body.buf(), {s.StreamID, s.IP, s.Country, s.CountryName, s.Region, s.City, s.Agent,
                                         csvTime(s.Start), csvTime(s.End), std::to_string(s.DurationSec)});
            // Flow's result becomes the answer of fn: false ends the rows, and Finish is still
            // called.
            return body.Flow();
        });
        body.Finish();
    };
}

}  // namespace sonarik::web
