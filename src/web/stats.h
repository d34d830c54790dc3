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

// Where the recorded history begins (the local midnight of its first day),
// or nothing when none is recorded.
using HistoryStart = std::function<std::optional<Instant>()>;

// The period of the request (local instants): a preset ("1d", "1w", "1m",
// "3m", "1y") ending now, "all" from where the history begins (asked of
// historyStart only then; the last 24 hours without history) to now, else
// from/to with the last 24 hours as defaults. A "to" given as a date alone
// ends at the next local midnight.
std::pair<Instant, Instant> parseRange(const Request& r, const Instant& now, const HistoryStart& historyStart);

struct sessionSelection {
    std::vector<Session> Sessions;
    Instant From, To;
    std::string Stream;  // "" for all streams
    bool Unique = false;
};
// Where the store's history begins, for parseRange.
HistoryStart HistoryStartOf(const Store& st);

// The sessions of the request's period and stream, ascending by start; with
// unique=on merged into one row per address.
sessionSelection sessionsFiltered(const Store& st, const Request& r, const Instant& now);

// One row per address in order of first appearance; sessions must come
// ascending by start. Durations add up; the earliest start is kept; an empty
// location or agent is filled from later sessions.
std::vector<Session> mergeByAddress(const std::vector<Session>& sessions);

// Count descending, then label ascending (byte order); at most n entries.
std::vector<labelCount> topN(const std::unordered_map<std::string, int64_t>& counts, size_t n);

inline constexpr std::array<std::string_view, 5> kBucketLabels = {"0-5 min", "6-20 min", "21-60 min", "61-120 min",
                                                                  "120+ min"};
// Index into kBucketLabels by whole minutes (rounded towards zero).
size_t listeningBucket(int64_t durationSec);

struct sessionStats {
    int64_t Count = 0;
    int64_t Avg = 0;  // whole seconds, rounded towards zero
    std::vector<countryCount> Countries;  // top 10
    std::vector<labelCount> Players;      // top 10
    std::vector<labelCount> Buckets;      // all five, in label order
};

// Computes the page's figures from sessions given in any order, as if they
// came ascending by start (equal starts in the order given); with unique,
// merged per address like mergeByAddress. Holds one entry per address (unique)
// or per distinct agent and country, never the sessions.
class StatsAggregator {
public:
    explicit StatsAggregator(bool unique) : unique_(unique) {}
    void Add(const Session& s);
    sessionStats Finish();

private:
    using Order = CountryTally::Order;
    struct Location {
        std::string country, countryName;
    };
    struct AddressRow {
        Order first{INT64_MAX, INT64_MAX};
        int64_t duration = 0;
        std::optional<Order> withCountry;  // earliest session with a country code
        Location countryLoc;
        Order last{INT64_MIN, INT64_MIN};  // latest session
        Location lastLoc;
        std::optional<Order> withAgent;  // earliest session with an agent
        std::string agent;
    };

    void addRow(const Location& loc, const std::string& agent, int64_t duration, Order order);

    bool unique_;
    int64_t seq_ = 0;
    std::unordered_map<std::string, AddressRow> byAddress_;
    int64_t count_ = 0, sum_ = 0;
    std::array<int64_t, 5> buckets_{};
    std::unordered_map<std::string, int64_t> agents_;
    CountryTally countries_;
};

// The figures of a session list already in page order (ascending by start, merged when unique).
sessionStats statsOf(const std::vector<Session>& rows);

}  // namespace sonarik::web
