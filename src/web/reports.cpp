// The reports page ("/reports"): the audience figures of a period per stream
// and for the station against the period before, the week heat map, the
// places by listening hours and the songs played.
#include <fmt/format.h>

#include "analytics/heat_map.h"
#include "analytics/plays.h"
#include "web/assets.h"
#include "web/funcs.h"
#include "web/report.h"
#include "web/server.h"
#include "web/stats.h"
#include "web/values.h"

namespace sonarik::web {

namespace {

// Both limits go to SummarisePlays in handleReports, the songs' first and the newest plays'
// second.
constexpr size_t kTopSongs = 20, kNewestPlays = 20;

std::string hours(double h) { return fmt::format("{:.1f}", h); }
// The cast comes before the division, so part hours survive: 5400 seconds show as "1.5".
std::string hoursOf(int64_t listenerSeconds) { return hours(static_cast<double>(listenerSeconds) / 3600); }

// "YYYY-MM-DD HH:MM" in local time.
std::string localMinute(const Instant& t) {
    CivilTime c = t.InLocal().Civil();
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", c.year, c.month, c.day, c.hour, c.minute);
}

// One figure with its change against the period before.
Map cell(std::string value, std::string before, double now, double then, std::string note = {}) {
    // These defaults stand when PercentChange gives no value and the present figure is not above
    // zero, so a figure with nothing to compare shows a dash and no direction.
    std::string change = "—", dir = "same";
    // PercentChange takes the earlier figure first, the reverse of this function's own parameter
    // order.
    if (auto pct = analytics::PercentChange(then, now)) {
        change = fmt::format("{:+.1f}%", *pct);
        // The direction follows the unrounded percentage, so a rise of 0.04 shows as "+0.0%" and
        // still counts as "up".
        dir = *pct > 0 ? "up" : *pct < 0 ? "down" : "same";
    } else if (now > 0) {
        // There is a figure now but no percentage to give for it, so a word takes the place of the
        // number.
        change = "new";
        dir = "up";
    }
    return Map{{"Value", std::move(value)}, {"Before", std::move(before)}, {"Note", std::move(note)},
               {"Change", std::move(change)}, {"Dir", std::move(dir)}};
}

// Builds the nine cells of one row. A cell does not carry the name of its figure, only its place
// in the list tells which one it is, so a change of order here must be matched wherever the cells
// are shown.
List cells(const analytics::AudienceFigures& n, const analytics::AudienceFigures& p) {
    // The doubles serve only the comparison in cell; the texts shown are made from the integers
    // themselves.
    auto d = [](int64_t v) { return static_cast<double>(v); };
    // A zero peak time means there is no peak to date, and the note stays empty. Only the present
    // period's peak gets a note.
    const std::string peakAt = n.peakTime.IsZero() ? "" : localMinute(n.peakTime);
    return List{
        cell(std::to_string(n.sessions), std::to_string(p.sessions), d(n.sessions), d(p.sessions)),
        cell(std::to_string(n.starts), std::to_string(p.starts), d(n.starts), d(p.starts)),
        cell(hours(n.tlhHours), hours(p.tlhHours), n.tlhHours, p.tlhHours),
        cell(fmt::format("{:.2f}", n.aas), fmt::format("{:.2f}", p.aas), n.aas, p.aas),
        cell(std::to_string(n.cume), std::to_string(p.cume), d(n.cume), d(p.cume)),
        cell(dur(n.tslSec), dur(p.tslSec), d(n.tslSec), d(p.tslSec)),
        cell(dur(n.atslSec), dur(p.atslSec), d(n.atslSec), d(p.atslSec)),
        cell(dur(n.avgSessionSec), dur(p.avgSessionSec), d(n.avgSessionSec), d(p.avgSessionSec)),
        cell(std::to_string(n.peakListeners), std::to_string(p.peakListeners), d(n.peakListeners),
             d(p.peakListeners), peakAt),
    };
}

List figureRows(const reportFigures& f, const std::vector<std::string>& ids, const StreamNames& names) {
    List rows;
    // The station's row comes first and is there even when the list of streams is empty.
    rows.push_back(Map{{"Name", "All streams"}, {"Station", true}, {"Cells", cells(f.now.station, f.previous.station)}});
    // Row i pairs the ID with the figures at the same index, so both reports must hold their
    // streams in the order of ids. The previous period is read at the index checked against the
    // present one and has to be at least as long.
    for (size_t i = 0; i < ids.size() && i < f.now.streams.size(); ++i)
        rows.push_back(Map{{"Name", names(ids[i])}, {"Station", false},
                           {"Cells", cells(f.now.streams[i], f.previous.streams[i])}});
    return rows;
}

// The first index of the averages is the weekday with Monday as 0, the second the hour of the day.
List heatRows(const analytics::HeatMap& map) {
    static constexpr const char* kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    List rows;
    for (size_t d = 0; d < 7; ++d) {
        List cells;
        for (size_t h = 0; h < 24; ++h) {
            const double v = map.average[d][h];
            // Scales to the busiest hour and rounds to a whole level from 0 to 10: an average of 3
            // against a highest of 8 gives 3.75, plus 0.5 is 4.25, so level 4. Without listeners
            // the highest is 0, and the test avoids dividing by it.
            const int level = map.highest > 0 ? static_cast<int>(v / map.highest * 10 + 0.5) : 0;
            cells.push_back(Map{{"Level", level},
                                {"Value", fmt::format("{:.0f}", v)},
                                {"Title", fmt::format("{} {:02}:00 – average {:.1f} listeners", kDays[d], h, v)}});
        }
        rows.push_back(Map{{"Day", kDays[d]}, {"Cells", std::move(cells)}});
    }
    return rows;
}

List hourLabels() {
    List hours;
    // Labels "00" to "23", in step with the 24 cells that heatRows makes for each day.
    for (int h = 0; h < 24; ++h) hours.push_back(fmt::format("{:02}", h));
    return hours;
}

List placeRows(const std::vector<analytics::PlaceHours>& places) {
    List rows;
    for (const analytics::PlaceHours& p : places) rows.push_back(Map{{"Label", p.label}, {"Hours", hours(p.hours)}});
    return rows;
}

List songRows(const std::vector<analytics::SongHours>& songs) {
    List rows;
    // The rank is just the position plus one, so the songs must arrive already sorted.
    for (size_t i = 0; i < songs.size(); ++i)
        rows.push_back(Map{{"Rank", static_cast<int64_t>(i + 1)}, {"Artist", songs[i].artist}, {"Title", songs[i].title},
                           {"Plays", songs[i].plays}, {"Performances", songs[i].performances},
                           {"Hours", hoursOf(songs[i].listenerSeconds)}});
    return rows;
}

List playRows(const std::vector<analytics::Play>& plays, const StreamNames& names) {
    List rows;
    // Start and end stay instants, moved to local time, rather than text as in localMinute; the
    // rows keep the order of the plays.
    for (const analytics::Play& p : plays)
        rows.push_back(Map{{"Start", p.start.InLocal()}, {"End", p.end.InLocal()}, {"Stream", names(p.streamID)},
                           {"Artist", p.artist}, {"Title", p.title}, {"AtStart", p.listenersAtStart},
                           {"Peak", p.peakListeners}, {"Performances", p.performances},
                           {"Hours", hoursOf(p.listenerSeconds)}});
    return rows;
}

}  // namespace

void Server::handleReports(Response& w, Request& r) {
    const Instant now = clock_();
    const reportQuery q = reportQueryOf(st_, r, now);
    // One reading of the streams serves the selection list and the names in both tables, so they
    // agree within a page.
    const std::vector<Stream> streams = st_.Streams();
    // These values are what the page needs in either case, with figures or with the period error.
    Map page{{"Nav", "reports"},
             {"Action", "/reports"},
             {"Streams", ToList(streams)},
             {"StreamID", q.sel.stream},
             {"From", inputValue(q.sel.from)},
             {"To", inputValue(q.sel.to)},
             {"Period", periodShown(r)}};
    // A period that ends before it starts is answered with the form and a message, before the
    // index is touched. The exports answer the same case with a 400.
    if (reversedPeriod(q.sel)) {
        page.emplace("PeriodError", std::string(kReversedPeriod));
        render(w, EmbeddedFile("templates/reports.html"), std::move(page));
        return;
    }
    const reportFigures figures = reportOf(indexer_->Index(), q, now);
    // The heat map and the plays share this scan, while reportOf works from the index itself; all
    // use the same now.
    analytics::PeriodScan scan(indexer_->Index(), q.sel, now);
    const analytics::HeatMap heat = analytics::WeekHeatMap(scan, q.streamIDs, q.pollStep);
    const analytics::PlaysSummary plays =
        analytics::SummarisePlays(scan, q.pollStep, q.minSessionSec, kTopSongs, kNewestPlays);
    // Needed here only to show the dates of the comparison, whose figures are already in
    // figures.previous.
    const analytics::Selection before = analytics::PreviousPeriod(q.sel);

    page.insert({{"MinSessionSec", q.minSessionSec},
                 {"PreviousFrom", localMinute(before.from)},
                 {"PreviousTo", localMinute(before.to)},
                 {"Rows", figureRows(figures, q.streamIDs, StreamNames(streams))},
                 {"Hours", hourLabels()},
                 {"Heat", heatRows(heat)},
                 {"Regions", placeRows(figures.now.regions)},
                 {"Cities", placeRows(figures.now.cities)},
                 {"Songs", songRows(plays.top)},
                 {"Plays", playRows(plays.newest, StreamNames(streams))}});
    render(w, EmbeddedFile("templates/reports.html"), std::move(page));
}

}  // namespace sonarik::web
