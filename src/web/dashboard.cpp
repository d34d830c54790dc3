// The live dashboard: a card for the station and one per stream, from the
// store's live view, rendered once per change of the store (and of the geo
// database's state) and when a stream turns stale. Also the fallback route:
// every unknown path gets 404.
#include "web/assets.h"
#include "web/live.h"
#include "web/server.h"
#include "web/stream_health.h"
#include "web/values.h"

namespace sonarik::web {

std::string pollFailureWords(std::string_view err) {
    auto has = [err](std::string_view part) { return err.find(part) != std::string_view::npos; };
    if (has("401 unauthorized") || has("admin HTTP 401") || has("admin HTTP 403"))
        return "Wrong admin user or password: the server refused the login.";
    // Icecast answers a listener list of a mount it does not have with 400 (2.4) or 404.
    if (err == "HTTP 400" || err == "HTTP 404")
        return "The server has no such mount: check the mount (for example /live).";
    for (std::string_view unreachable :
         {"Couldn't connect", "Failed to connect", "Could not resolve", "timed out", "Connection refused", "dial ",
          "i/o timeout", "deadline exceeded", "No route to host", "Network is unreachable"}) {
        if (has(unreachable)) return "Server unreachable: check the host and port, and that the server is running.";
    }
    return "";
}

std::vector<dashRow> dashRows(const Store& st) {
    std::vector<dashRow> rows;
    for (LiveStreamState& s : st.Live()) {
        dashRow row;
        static_cast<LiveStreamState&>(row) = std::move(s);
        row.StationName = st.StationName(row.stream.StationID);
        rows.push_back(std::move(row));
    }
    return rows;
}

stationSummary summaryOf(const Station& station, const std::vector<dashRow>& rows) {
    stationSummary sum{station.ID, station.Name};
    for (const dashRow& row : rows) {
        sum.Listeners += row.sample.Listeners;
        sum.Streams += 1;
        if (row.sample.Online) sum.Online += 1;
    }
    return sum;
}

void Server::handleDashboard(Response& w, Request& r) {
    if (r.path != "/") {
        w.Error(404, "404 page not found");
        return;
    }
    // Taken before the live view is read: a page is never older than its stamp.
    const uint64_t stamp = st_.Changes();
    const bool geo = geoLoaded();
    // A card turns stale with time alone, and exactly when is known at the
    // render: no poll has to land (polls that stopped landing are what the
    // mark is for). So the page is kept until the first card turns, and
    // rendered again from then on; a time bucket in the key would show a
    // wrong mark for up to a bucket and fill the cache with old buckets.
    const Instant now = clock_();
    livePages_.ServeUntil(w, r, dashboardKey(geo), stamp, now,
                          [&](Response& page) { return renderDashboard(page, geo, now); });
}

std::string Server::dashboardKey(bool geo) { return geo ? "/ with geo" : "/"; }

PageCache::Until Server::renderDashboard(Response& w, bool geo, const Instant& now) {
    std::vector<dashRow> rows = dashRows(st_);
    const int64_t pollSeconds = st_.GetSettings().PollSeconds;
    PageCache::Until until;
    const stationSummary sum = summaryOf(st_.PrimaryStation(), rows);
    List rowValues;
    for (const dashRow& row : rows) {
        const StreamHealth health = HealthOf(row, pollSeconds, now, ProcessStartTime());
        if (health.staleAt && (!until || *health.staleAt < *until)) until = health.staleAt;
        rowValues.push_back(Map{{"Stream", ToMap(row.stream)},
                                {"Sample", ToMap(row.sample)},
                                {"Listeners", ToList(row.listeners)},
                                {"Active", row.active},
                                {"StationName", row.StationName},
                                {"ErrWords", pollFailureWords(row.sample.Err)},
                                {"LastSuccess", row.polls.LastSuccess.IsZero() ? Value() : Value(row.polls.LastSuccess)},
                                {"Stale", health.stale}});
    }
    Map summary{{"ID", sum.ID},
                {"Name", sum.Name},
                {"Listeners", sum.Listeners},
                {"Streams", sum.Streams},
                {"Online", sum.Online}};
    render(w, EmbeddedFile("templates/dashboard.html"),
           Map{{"Nav", "dash"},
               {"Rows", std::move(rowValues)},
               {"Total", sum.Listeners},
               {"Refresh", true},
               {"Stations", List{Value(std::move(summary))}},
               {"Geo", geo}});
    return until;
}

}  // namespace sonarik::web
