// The query of the API's statistics routes, checked: where the page quietly
// falls back to its defaults, the API answers 400, so that a script learns of
// its typo instead of receiving the wrong figures. Also the cursor that pages
// through the session list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "model/records.h"
#include "store/store.h"
#include "web/http.h"
#include "web/stats.h"

namespace sonarik::web {

// Where a row stands in the session list: its start and its place among the
// rows with that start (1 for the first). The list is ascending by start and
// rows with equal starts keep their order, so this names a row without an
// identifier (the day index keeps none). As text "<start in Unix nanoseconds>.<place>".
struct sessionCursor {
    int64_t startNanos = 0;
    int64_t place = 0;
    auto operator<=>(const sessionCursor&) const = default;
};
std::string FormatCursor(const sessionCursor& c);
std::optional<sessionCursor> ParseCursor(std::string_view text);

// The cursors of the rows of one walk, in walk order (the plays of
// /api/v1/plays name theirs the same way, by their start).
class RowPlaces {
public:
    sessionCursor Next(const Session& row) { return Next(row.Start); }
    sessionCursor Next(const Instant& start);

private:
    sessionCursor last_{INT64_MIN, 0};
};

struct statsQuery {
    sessionSelection sel;
    std::string period;                   // the preset marked on the page ("" for none)
    std::optional<int64_t> limit;         // rows at most (sessions only)
    std::optional<sessionCursor> after;   // rows after this one (sessions only)
};

// period, from, to, stream and unique as the statistics page reads them, and
// with paging also limit and after; an unknown parameter or a value the page
// would not read is an error naming it.
Result<statsQuery> ReadStatsQuery(const Store& st, const Request& r, const Instant& now, bool paging);

}  // namespace sonarik::web
