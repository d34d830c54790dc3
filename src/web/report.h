// From a request to the audience figures of the reports: the period and the
// stream as the statistics page reads them, the configured streams and the
// settings that count, and the figures of that period and of the one before.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analytics/audience.h"
#include "analytics/day_index.h"
#include "base/instant.h"
#include "store/store.h"
#include "web/http.h"
#include "web/stats.h"

namespace sonarik::web {

struct reportQuery {
    analytics::Selection sel;
    std::vector<std::string> streamIDs;  // the stream asked for, else every configured stream
    int64_t minSessionSec = kMinSessionSecDefault;
    int64_t pollStep = 30;  // for a day whose samples give no step: the poll interval, at least 1 second
};

// The period and stream of the request as the statistics page reads them.
reportQuery reportQueryOf(const Store& st, const Request& r, const Instant& now);
// The same for a selection already read (the API checks its query first).
reportQuery reportQueryOf(const Store& st, const sessionSelection& sel);

struct reportFigures {
    analytics::AudienceReport now, previous;
};

// The figures of the query's period and of the period of the same length before it.
reportFigures reportOf(analytics::DayIndex& index, const reportQuery& q, const Instant& now);

}  // namespace sonarik::web
