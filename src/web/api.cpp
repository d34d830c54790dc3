// The read-only JSON API under /api/v1/: the dashboard's figures (live), the
// configured streams as the viewing pages name them (streams), the statistics
// page's figures (stats) and the API's own OpenAPI description. Every answer
// comes from the same functions as the page it mirrors, so the two cannot
// disagree; the session list is in api_sessions.cpp.
#include "base/json_writer.h"
#include "web/api_answer.h"
#include "web/api_query.h"
#include "web/assets.h"
#include "web/live.h"
#include "web/server.h"
#include "web/stream_health.h"

namespace sonarik::web {

namespace {

// An instant as RFC 3339, or null for the zero instant (never polled).
void timeOrNull(JsonWriter& j, const Instant& t) {
    if (t.IsZero()) j.Null();
    else j.String(FormatRFC3339(t));
}

void writeStreamCard(JsonWriter& j, const dashRow& row, const StreamHealth& health) {
    j.BeginObject();
    j.Key("id");
    j.String(row.stream.ID);
    j.Key("name");
    j.String(row.stream.Name);
    j.Key("station_name");
    j.String(row.StationName);
    j.Key("type");
    j.String(row.stream.Type);
    j.Key("enabled");
    j.Bool(row.stream.Enabled);
    j.Key("online");
    j.Bool(row.sample.Online);
    j.Key("listeners");
    j.Int(row.sample.Listeners);
    j.Key("peak");
    j.Int(row.sample.Peak);
    j.Key("bitrate");
    j.Int(row.sample.Bitrate);
    j.Key("song");
    j.String(row.sample.Song);
    j.Key("error");
    j.String(row.sample.Err);
    j.Key("active_sessions");
    j.Int(row.active);
    j.Key("polled_at");
    timeOrNull(j, row.sample.Time);
    j.Key("last_success");
    timeOrNull(j, row.polls.LastSuccess);
    j.Key("stale");
    j.Bool(health.stale);
    j.EndObject();
}

}  // namespace

void Server::apiLive(Response& w, Request&) {
    const std::vector<dashRow> rows = dashRows(st_);
    const stationSummary sum = summaryOf(st_.PrimaryStation(), rows);
    JsonWriter j;
    j.BeginObject();
    j.Key("listeners");
    j.Int(sum.Listeners);
    j.Key("geo_loaded");
    j.Bool(geoLoaded());
    j.Key("station");
    j.BeginObject();
    j.Key("id");
    j.String(sum.ID);
    j.Key("name");
    j.String(sum.Name);
    j.Key("listeners");
    j.Int(sum.Listeners);
    j.Key("streams");
    j.Int(sum.Streams);
    j.Key("online");
    j.Int(sum.Online);
    j.EndObject();
    j.Key("streams");
    j.BeginArray();
    const int64_t pollSeconds = st_.GetSettings().PollSeconds;
    const Instant now = clock_();
    for (const dashRow& row : rows) writeStreamCard(j, row, HealthOf(row, pollSeconds, now, ProcessStartTime()));
    j.EndArray();
    j.EndObject();
    SendJSON(w, j.Take());
}

// What the viewing pages show of a stream: never its server, mount or credentials,
// which only the configuration page (behind its login) may show.
void Server::apiStreams(Response& w, Request&) {
    JsonWriter j;
    j.BeginObject();
    j.Key("streams");
    j.BeginArray();
    for (const Stream& s : st_.Streams()) {
        j.BeginObject();
        j.Key("id");
        j.String(s.ID);
        j.Key("station_id");
        j.String(s.StationID);
        j.Key("name");
        j.String(s.Name);
        j.Key("type");
        j.String(s.Type);
        j.Key("enabled");
        j.Bool(s.Enabled);
        j.EndObject();
    }
    j.EndArray();
    j.EndObject();
    SendJSON(w, j.Take());
}

namespace {

void writeLabelCounts(JsonWriter& j, std::string_view key, const std::vector<labelCount>& items) {
    j.Key(key);
    j.BeginArray();
    for (const labelCount& l : items) {
        j.BeginObject();
        j.Key("label");
        j.String(l.Label);
        j.Key("count");
        j.Int(l.Count);
        j.EndObject();
    }
    j.EndArray();
}

}  // namespace

// The statistics page's figures (without its chart) for the same query, from
// the same computation.
void Server::apiStats(Response& w, Request& r) {
    const Instant now = clock_();
    auto query = ReadStatsQuery(st_, r, now, false);
    if (!query) {
        JSONError(w, 400, query.error().message());
        return;
    }
    const sessionSelection& sel = query->sel;
    analytics::PeriodScan scan(indexer_->Index(), {sel.From, sel.To, sel.Stream}, now);
    const sessionStats stats = statsOfScan(scan, sel.Unique);

    JsonWriter j;
    j.BeginObject();
    j.Key("period");
    j.String(query->period);
    j.Key("from");
    j.String(FormatRFC3339(sel.From));
    j.Key("to");
    j.String(FormatRFC3339(sel.To));
    j.Key("stream");
    j.String(sel.Stream);
    j.Key("unique");
    j.Bool(sel.Unique);
    j.Key("count");
    j.Int(stats.Count);
    j.Key("avg_sec");
    j.Int(stats.Avg);
    j.Key("countries");
    j.BeginArray();
    for (const countryCount& c : stats.Countries) {
        j.BeginObject();
        j.Key("code");
        j.String(c.Code);
        j.Key("name");
        j.String(c.Name);
        j.Key("count");
        j.Int(c.Count);
        j.EndObject();
    }
    j.EndArray();
    writeLabelCounts(j, "players", stats.Players);
    writeLabelCounts(j, "buckets", stats.Buckets);
    j.EndObject();
    SendJSON(w, j.Take());
}

void Server::apiDocument(Response& w, Request&) {
    w.SetHeader("Content-Type", "application/json");
    w.body.assign(EmbeddedFile("openapi.json"));
}

}  // namespace sonarik::web
