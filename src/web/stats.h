// The figures of the statistics page: the period of a request, the session
// list (optionally merged per address), the rankings, the five listening-time
// buckets, and an aggregator that computes them all from sessions handed
// over in any order, without holding the sessions.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "analytics/period_scan.h"
#include "analytics/session_tally.h"
#include "base/instant.h"
#include "model/records.h"
#include "store/store.h"
#include "web/http.h"
#include "web/live.h"

namespace sonarik::web {

struct labelCount {
    std::string Label;
    int64_t Count = 0;
    bool operator==(const labelCount&) const = default;
};

// "YYYY-MM-DDTHH:MM" and "YYYY-MM-DD" as local wall-clock times.
std::optional<CivilTime> parseLocalDateTime(std::string_view text);
std::optional<CivilTime> parseLocalDate(std::string_view text);
// The value of a date-time input for t: YYYY-MM-DDTHH:MM in local time.
std::string inputValue(const Instant& t);

// Where the recorded history begins (the local midnight of its first day),
// or nothing when none is recorded.
using HistoryStart = std::function<std::optional<Instant>()>;

// The period of the request (local instants): a preset ("1d", "1w", "1m",
// "3m", "1y") ending now, "all" from where the history begins (asked of
// historyStart only then; the last 24 hours without history) to now, else
// from/to with the last 24 hours as defaults. A "to" given as a date alone
// ends at the next local midnight.
std::pair<Instant, Instant> parseRange(const Request& r, const Instant& now, const HistoryStart& historyStart);
// Whether text names a period parseRange knows ("1d" ... "1y", "all").
bool knownPeriod(std::string_view text);
// The preset the page marks as chosen: the period asked for; else none when a
// start was given; else "1d", the default.
std::string periodShown(const Request& r);

struct sessionSelection {
    Instant From, To;
    std::string Stream;  // "" for all streams
    bool Unique = false;
};
// Where the store's history begins, for parseRange.
HistoryStart HistoryStartOf(const Store& st);
// The streams a chart or report sums: the one asked for, else every configured one.
std::vector<std::string> streamsSummed(const std::vector<Stream>& streams, const std::string& stream);
// The poll interval, at least a second: the step of the chart, the plays and
// the reports for a day whose samples give none of their own.
int64_t pollStepOf(const Store& st);

// The period, stream and unique flag of the request.
sessionSelection selectionOf(const Store& st, const Request& r, const Instant& now);
// What the pages, the exports and the API answer for a period that ends
// before it starts, instead of its figures.
inline constexpr std::string_view kReversedPeriod = "from is after to";
inline bool reversedPeriod(const sessionSelection& sel) { return sel.To < sel.From; }
inline bool reversedPeriod(const analytics::Selection& sel) { return sel.Reversed(); }
// The rows of the selection one by one, in page order: ascending by start
// (equal starts in the order of the day files), with unique merged into one
// row per address; fn returns false to stop. Closed days come from the day
// index; holds at most the days overlapping the current start, or one row per
// address when unique.
void sessionsFiltered(analytics::DayIndex& index, const sessionSelection& sel, const Instant& now,
                      const std::function<bool(const Session&)>& fn);

// Sessions merged into one row per address, fed one at a time ascending by
// start, in order of first appearance. Durations add up; the earliest start
// is kept; an empty location or agent is filled from later sessions. Holds
// one row per address.
class AddressMerger {
public:
    void Add(const Session& s);
    std::vector<Session> Take() { return std::move(rows_); }

private:
    std::vector<Session> rows_;
    std::unordered_map<std::string, size_t> rowOf_;
};

// Count descending, then label ascending (byte order); at most n entries.
std::vector<labelCount> topN(const std::unordered_map<std::string, int64_t>& counts, size_t n);

inline constexpr std::array<std::string_view, 5> kBucketLabels = {"0-5 min", "6-20 min", "21-60 min", "61-120 min",
                                                                  "120+ min"};
// Index into kBucketLabels by whole minutes (rounded towards zero).
inline size_t listeningBucket(int64_t durationSec) { return analytics::ListeningBucket(durationSec); }

struct sessionStats {
    int64_t Count = 0;
    int64_t Avg = 0;  // whole seconds, rounded towards zero
    std::vector<countryCount> Countries;  // top 10
    std::vector<labelCount> Players;      // top 10
    std::vector<labelCount> Buckets;      // all five, in label order
};

// Computes the page's figures from sessions given in any order, as if they
// came ascending by start (equal starts in the order given); with unique,
// merged per address like AddressMerger. Holds one entry per address (unique)
// or per distinct agent and country, never the sessions.
class StatsAggregator {
public:
    explicit StatsAggregator(bool unique) : tally_(unique) {}
    void Add(const Session& s) { tally_.Add(s); }
    // The day's rows that the scan keeps, by code.
    void AddDay(const analytics::PeriodScan& scan, const analytics::SessionColumns& day) { tally_.AddDay(scan, day); }
    sessionStats Finish();

private:
    analytics::SessionTally tally_;
};

// The statistics page's figures of the scan's selection, streamed through its days.
sessionStats statsOfScan(analytics::PeriodScan& scan, bool unique);

}  // namespace sonarik::web
