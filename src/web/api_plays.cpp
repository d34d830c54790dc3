// /api/v1/plays: the plays of a statistics query in start order, streamed
// while the days are walked, in pages of `limit` plays that continue `after`
// a play's cursor; and the period's top songs by listening hours, which need
// the whole period and so come last, from the same walk.
#include "analytics/plays.h"
#include "base/json_writer.h"
#include "web/api_answer.h"
#include "web/api_query.h"
#include "web/server.h"

namespace sonarik::web {

namespace {

constexpr size_t kTopSongs = 20;

void appendPlay(std::string& out, const analytics::Play& p, const sessionCursor& at) {
    JsonWriter j;
    j.BeginObject();
    j.Key("start");
    j.String(FormatRFC3339(p.start));
    j.Key("end");
    j.String(FormatRFC3339(p.end));
    j.Key("stream_id");
    j.String(p.streamID);
    j.Key("artist");
    j.String(p.artist);
    j.Key("title");
    j.String(p.title);
    j.Key("listeners_at_start");
    j.Int(p.listenersAtStart);
    j.Key("peak_listeners");
    j.Int(p.peakListeners);
    j.Key("listener_seconds");
    j.Int(p.listenerSeconds);
    j.Key("performances");
    j.Int(p.performances);
    j.Key("cursor");
    j.String(FormatCursor(at));
    j.EndObject();
    out += j.Text();
}

std::string topJSON(const std::vector<analytics::SongHours>& top) {
    JsonWriter j;
    j.BeginArray();
    for (const analytics::SongHours& s : top) {
        j.BeginObject();
        j.Key("artist");
        j.String(s.artist);
        j.Key("title");
        j.String(s.title);
        j.Key("plays");
        j.Int(s.plays);
        j.Key("listener_seconds");
        j.Int(s.listenerSeconds);
        j.Key("performances");
        j.Int(s.performances);
        j.EndObject();
    }
    j.EndArray();
    return j.Take();
}

}  // namespace

void Server::apiPlays(Response& w, Request& r) {
    const Instant now = clock_();
    // unique is checked as the pages read it; the plays are the same with it or without.
    auto query = ReadStatsQuery(st_, r, now, true);
    if (!query) {
        JSONError(w, 400, query.error().message());
        return;
    }
    const int64_t step = pollStepOf(st_), minSessionSec = st_.GetSettings().MinSessionSec;
    w.SetHeader("Content-Type", "application/json");
    w.SetHeader("Cache-Control", "no-store");
    w.stream = [index = &indexer_->Index(), q = std::move(*query), now, step,
                minSessionSec](const std::function<bool(std::string_view)>& write) {
        ChunkedBody body(write);
        std::string& buf = body.buf();
        buf = "{\"period\":";
        AppendJsonString(buf, q.period);
        buf += ",\"from\":";
        AppendJsonString(buf, FormatRFC3339(q.sel.From));
        buf += ",\"to\":";
        AppendJsonString(buf, FormatRFC3339(q.sel.To));
        buf += ",\"stream\":";
        AppendJsonString(buf, q.sel.Stream);
        buf += ",\"plays\":[";

        analytics::SongTally songs;
        RowPlaces places;
        int64_t sent = 0;
        analytics::PeriodScan scan(*index, {q.sel.From, q.sel.To, q.sel.Stream}, now);
        analytics::PlaysInOrder(scan, step, minSessionSec, [&](const analytics::Play& p) {
            songs.Add(p);
            const sessionCursor at = places.Next(p.start);
            if ((q.after && at <= *q.after) || (q.limit && sent >= *q.limit)) return true;
            if (sent++ > 0) buf += ',';
            appendPlay(buf, p, at);
            return body.Flow();
        });
        if (!body.Open()) return;
        buf += "],\"top\":";
        buf += topJSON(songs.Top(kTopSongs));
        buf += "}\n";
        body.Finish();
    };
}

}  // namespace sonarik::web
