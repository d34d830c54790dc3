// /api/v1/sessions: the session list of a statistics query as NDJSON, one
// session per line in page order, streamed while the days are walked (never
// held whole), in pages of `limit` rows that continue `after` a row's cursor.
#include "base/json_writer.h"
#include "web/api_answer.h"
#include "web/api_query.h"
#include "web/server.h"

namespace sonarik::web {

namespace {

// The columns of the sessions export, the last contact, and the cursor that
// continues after the row.
void appendRow(std::string& out, const Session& s, const sessionCursor& at) {
    JsonWriter j;
    j.BeginObject();
    j.Key("stream_id");
    j.String(s.StreamID);
    j.Key("ip");
    j.String(s.IP);
    j.Key("agent");
    j.String(s.Agent);
    j.Key("country");
    j.String(s.Country);
    j.Key("country_name");
    j.String(s.CountryName);
    j.Key("region");
    j.String(s.Region);
    j.Key("city");
    j.String(s.City);
    j.Key("start");
    j.String(FormatRFC3339(s.Start));
    j.Key("last_seen");
    j.String(FormatRFC3339(s.LastSeen));
    j.Key("end");
    j.String(FormatRFC3339(s.End));
    j.Key("duration_sec");
    j.Int(s.DurationSec);
    j.Key("cursor");
    j.String(FormatCursor(at));
    j.EndObject();
    out += j.Text();
    out += '\n';
}

}  // namespace

void Server::apiSessions(Response& w, Request& r) {
    const Instant now = clock_();
    auto query = ReadStatsQuery(st_, r, now, true);
    if (!query) {
        JSONError(w, 400, query.error().message());
        return;
    }
    w.SetHeader("Content-Type", "application/x-ndjson");
    w.SetHeader("Cache-Control", "no-store");
    w.stream = [index = &indexer_->Index(), q = std::move(*query), now](const std::function<bool(std::string_view)>& write) {
        sessionSelection sel = q.sel;
        // The rows of a later page start no earlier than its cursor, so the walk
        // may begin there; not so once merged per address, where a row takes in
        // every session of its address.
        if (q.after && !sel.Unique) {
            const Instant at = Instant::FromUnix(0).AddNanos(q.after->startNanos).InLocal();
            if (at > sel.From) sel.From = at;
        }
        RowPlaces places;
        ChunkedBody body(write);
        int64_t sent = 0;
        sessionsFiltered(*index, sel, now, [&](const Session& s) {
            const sessionCursor at = places.Next(s);
            if (q.after && at <= *q.after) return true;
            appendRow(body.buf(), s, at);
            ++sent;
            return body.Flow() && (!q.limit || sent < *q.limit);
        });
        body.Finish();
    };
}

}  // namespace sonarik::web
