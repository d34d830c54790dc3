// The statistics page's rules over a whole list of sessions, for the tests
// that hold the streamed figures to them: the page itself never holds the list.
#pragma once

#include <vector>

#include "model/records.h"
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

}  // namespace sonarik::web
