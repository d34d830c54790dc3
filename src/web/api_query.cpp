// Reading and checking the statistics query of the API, and the session cursor.
#include "web/api_query.h"

#include <fmt/format.h>

#include "web/forms.h"

namespace sonarik::web {

std::string FormatCursor(const sessionCursor& c) { return fmt::format("{}.{}", c.startNanos, c.place); }

// The text splits at its first dot, so "1700000000000000000.2" names the second row with that
// start. A place below 1 is refused because RowPlaces counts from 1.
std::optional<sessionCursor> ParseCursor(std::string_view text) {
    const size_t dot = text.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    auto nanos = ParseWhole(text.substr(0, dot));
    auto place = ParseWhole(text.substr(dot + 1));
    if (!nanos || !place || *place < 1) return std::nullopt;
    return sessionCursor{*nanos, *place};
}

// Only the last row is remembered, so rows with equal starts must arrive next to each other:
// starts 5, 5, 7 give 5.1, 5.2, 7.1. A start that came back later would count from 1 again and
// repeat a cursor.
sessionCursor RowPlaces::Next(const Instant& at) {
    const int64_t start = at.UnixNanos();
    if (start == last_.startNanos) ++last_.place;
    else last_ = {start, 1};
    return last_;
}

namespace {

bool readsAsTime(std::string_view text) { return parseLocalDateTime(text) || parseLocalDate(text); }

// An empty value counts as off; nullopt means the text is unreadable.
std::optional<bool> readFlag(std::string_view text) {
    if (text.empty() || text == "off" || text == "false") return false;
    if (text == "on" || text == "true") return true;
    return std::nullopt;
}

}  // namespace

Result<statsQuery> ReadStatsQuery(const Store& st, const Request& r, const Instant& now, bool paging) {
    // limit and after are known only with paging, so the report route refuses them here instead of
    // ignoring them.
    for (const auto& [name, value] : r.query) {
        const bool known = name == "period" || name == "from" || name == "to" || name == "stream" ||
                           name == "unique" || (paging && (name == "limit" || name == "after"));
        if (!known) return Fail("unknown query parameter {:?}", name);
    }
    const std::string period = r.Query("period");
    if (!period.empty() && !knownPeriod(period)) return Fail("period {:?} is none of 1d, 1w, 1m, 3m, 1y, all", period);
    // A preset ignores from and to, as on the page.
    if (period.empty()) {
        for (const char* name : {"from", "to"}) {
            const std::string value = r.Query(name);
            if (!value.empty() && !readsAsTime(value))
                return Fail("{} {:?} is neither YYYY-MM-DD nor YYYY-MM-DDTHH:MM", name, value);
        }
    }
    const auto unique = readFlag(r.Query("unique"));
    // This asks whether the text was readable, not what it said: off arrives as an optional
    // holding false and passes.
    if (!unique) return Fail("unique {:?} is none of on, off, true, false", r.Query("unique"));

    statsQuery q;
    q.sel = selectionOf(st, r, now);
    q.sel.Unique = *unique;
    if (reversedPeriod(q.sel)) return Fail("{}", kReversedPeriod);
    q.period = periodShown(r);
    if (!paging) return q;
    if (r.HasQuery("limit")) {
        q.limit = ParseWhole(r.Query("limit"));
        if (!q.limit || *q.limit < 1) return Fail("limit {:?} is no whole number from 1 on", r.Query("limit"));
    }
    // An empty after= has no dot, so ParseCursor refuses it and the request fails instead of
    // quietly starting again at the first row.
    if (r.HasQuery("after")) {
        q.after = ParseCursor(r.Query("after"));
        if (!q.after) return Fail("after {:?} is no cursor of this list", r.Query("after"));
    }
    return q;
}

}  // namespace sonarik::web
