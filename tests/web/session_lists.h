// The statistics page's and the sessions export's rules over a whole list of
// sessions, for the tests that hold the streamed figures to them: the page
// itself never holds the list.
#pragma once

#include <string>
#include <vector>

#include "base/instant.h"
#include "model/records.h"
#include "web/csv.h"
#include "web/stats.h"

namespace sonarik::web {

// One row per address (AddressMerger); sessions must come ascending by start.
inline std::vector<Session> mergeByAddress(const std::vector<Session>& sessions) {
    AddressMerger m;
    for (const Session& s : sessions) m.Add(s);
    return m.Take();
}

// The figures of a session list already in page order (ascending by start, merged when unique).
inline sessionStats statsOf(const std::vector<Session>& rows) {
    StatsAggregator agg(false);
    for (const Session& s : rows) agg.Add(s);
    return agg.Finish();
}

// sessions.csv of the rows: times in whole seconds with their own offset.
inline std::string sessionsCSV(const std::vector<Session>& rows) {
    auto time = [](const Instant& t) {
        return t.IsZero() ? std::string() : FormatRFC3339(Instant::FromUnix(t.UnixSeconds(), 0, t.OffsetSeconds()));
    };
    std::string out;
    AppendCSVRecord(out, {"stream_id", "ip", "country", "country_name", "state", "city", "agent", "start", "end",
                          "duration_sec"});
    for (const Session& s : rows)
        AppendCSVRecord(out, {s.StreamID, s.IP, s.Country, s.CountryName, s.Region, s.City, s.Agent, time(s.Start),
                              time(s.End), std::to_string(s.DurationSec)});
    return out;
}

}  // namespace sonarik::web
