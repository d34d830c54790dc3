// /api/v1/report: the audience figures of the reports for a period and the
// period of the same length before it, per stream and for the station, with
// the change in percent, and the places ranked by listening hours. The query
// is checked as for the statistics routes.
#include "base/json_writer.h"
#include "web/api_answer.h"
#include "web/api_query.h"
#include "web/report.h"
#include "web/server.h"
#include "web/values.h"

namespace sonarik::web {

namespace {

using analytics::AudienceFigures;

// The figures compared, as the API names them.
struct Figure {
    const char* name;
    double (*value)(const AudienceFigures&);
    // Set for counts and seconds, which are cast back to integers for the JSON; a double holds
    // them exactly up to 2^53.
    bool whole;
};
// The one list behind now, previous and change_percent: a row added here appears in all three, in
// this order.
const Figure kFigures[] = {
    {"sessions", [](const AudienceFigures& f) { return static_cast<double>(f.sessions); }, true},
    {"starts", [](const AudienceFigures& f) { return static_cast<double>(f.starts); }, true},
    {"tlh_hours", [](const AudienceFigures& f) { return f.tlhHours; }, false},
    {"aas", [](const AudienceFigures& f) { return f.aas; }, false},
    {"cume", [](const AudienceFigures& f) { return static_cast<double>(f.cume); }, true},
    {"tsl_sec", [](const AudienceFigures& f) { return static_cast<double>(f.tslSec); }, true},
    {"atsl_sec", [](const AudienceFigures& f) { return static_cast<double>(f.atslSec); }, true},
    {"avg_session_sec", [](const AudienceFigures& f) { return static_cast<double>(f.avgSessionSec); }, true},
    {"peak_listeners", [](const AudienceFigures& f) { return static_cast<double>(f.peakListeners); }, true},
};

void writeFigures(JsonWriter& j, const AudienceFigures& f) {
    j.BeginObject();
    for (const Figure& fig : kFigures) {
        j.Key(fig.name);
        if (fig.whole) j.Int(static_cast<int64_t>(fig.value(f)));
        else j.Number(fig.value(f));
    }
    // Kept out of kFigures because an instant has no change in percent, so change_percent carries
    // no peak_time. A zero instant becomes null.
    j.Key("peak_time");
    if (f.peakTime.IsZero()) j.Null();
    else j.String(FormatRFC3339(f.peakTime));
    j.EndObject();
}

// now, previous and the change of each figure in percent (null when it was 0 before).
void writeCompared(JsonWriter& j, const AudienceFigures& now, const AudienceFigures& before) {
    // The three keys go into an object the caller has begun and must end, so a stream can carry
    // its id and name beside them.
    j.Key("now");
    writeFigures(j, now);
    j.Key("previous");
    writeFigures(j, before);
    j.Key("change_percent");
    j.BeginObject();
    for (const Figure& fig : kFigures) {
        j.Key(fig.name);
        // The earlier value goes first: 40 before and 50 now is a rise of 25 percent, while
        // swapped it would read as a fall of 20.
        if (auto change = analytics::PercentChange(fig.value(before), fig.value(now))) j.Number(*change);
        else j.Null();
    }
    j.EndObject();
}

// An empty list still writes its key, with an empty array.
void writePlaces(JsonWriter& j, const char* key, const std::vector<analytics::PlaceHours>& places) {
    j.Key(key);
    j.BeginArray();
    for (const analytics::PlaceHours& p : places) {
        j.BeginObject();
        j.Key("label");
        j.String(p.label);
        j.Key("hours");
        j.Number(p.hours);
        j.EndObject();
    }
    j.EndArray();
}

}  // namespace

void Server::apiReport(Response& w, Request& r) {
    // Read once, so that the query's bounds and the figures rest on the same moment.
    const Instant now = clock_();
    auto query = ReadStatsQuery(st_, r, now, false);
    if (!query) {
        JSONError(w, 400, query.error().message());
        return;
    }
    // From here on q.sel supplies the bounds, so the from and to in the answer are those handed to
    // reportOf.
    const reportQuery q = reportQueryOf(st_, query->sel);
    const reportFigures figures = reportOf(indexer_->Index(), q, now);
    const StreamNames names(st_.Streams());
    const analytics::Selection before = analytics::PreviousPeriod(q.sel);

    JsonWriter j;
    j.BeginObject();
    j.Key("period");
    j.String(query->period);
    j.Key("from");
    j.String(FormatRFC3339(q.sel.from));
    j.Key("to");
    j.String(FormatRFC3339(q.sel.to));
    j.Key("previous_from");
    j.String(FormatRFC3339(before.from));
    j.Key("stream");
    j.String(q.sel.stream);
    j.Key("min_session_sec");
    j.Int(q.minSessionSec);
    j.Key("streams");
    j.BeginArray();
    // k pairs three lists: both streams vectors must hold an entry for each of q.streamIDs in the
    // same order, or figures land under the wrong stream.
    for (size_t k = 0; k < q.streamIDs.size(); ++k) {
        j.BeginObject();
        j.Key("id");
        j.String(q.streamIDs[k]);
        j.Key("name");
        j.String(names(q.streamIDs[k]));
        writeCompared(j, figures.now.streams[k], figures.previous.streams[k]);
        j.EndObject();
    }
    j.EndArray();
    // Taken from its own figures, not summed over the streams: peaks of 30 and 20 at different
    // times do not make a station peak of 50.
    j.Key("station");
    j.BeginObject();
    writeCompared(j, figures.now.station, figures.previous.station);
    j.EndObject();
    writePlaces(j, "regions", figures.now.regions);
    writePlaces(j, "cities", figures.now.cities);
    j.EndObject();
    SendJSON(w, j.Take());
}

}  // namespace sonarik::web
