// The tallies behind the statistics page: count, sum of listening time, the
// five listening-time buckets, sessions per agent and per location pair, with
// the per-address merge of "unique listeners". Fed whole days of columns (by
// code, so a day costs a few array updates per session) or single sessions,
// in the order of a scan; the page turns the tallies into its figures.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "analytics/columns.h"
#include "analytics/period_scan.h"

namespace sonarik::analytics {

// Index of the listening-time bucket by whole minutes (rounded towards zero):
// 0-5, 6-20, 21-60, 61-120, 121 and more.
size_t ListeningBucket(int64_t durationSec);

// Where a session stands in the list ascending by start: (start in Unix
// nanoseconds, place in the scan). Equal starts keep the scan's order.
using Order = std::pair<int64_t, int64_t>;

struct PlaceCount {
    std::string code, name;
    int64_t count = 0;
    Order first;  // the earliest row with this pair
};

struct SessionTotals {
    int64_t count = 0, sum = 0;
    std::array<int64_t, 5> buckets{};
    std::unordered_map<std::string, int64_t> agents;
    std::vector<PlaceCount> places;  // one per distinct (country, country name)
};

class SessionTally {
public:
    explicit SessionTally(bool unique) : unique_(unique) {}

    // The rows of the day that the scan keeps, in the day's order.
    void AddDay(const PeriodScan& scan, const SessionColumns& day);
    void Add(const Session& s);
    SessionTotals Finish();

    // The columns AddDay reads.
    static constexpr ColumnSet kColumns =
        PeriodScan::kFilterColumns | Columns({SessionColumns::kDuration, SessionColumns::kIP, SessionColumns::kAgent,
                                              SessionColumns::kCountry, SessionColumns::kCountryName});

private:
    struct Location {
        std::string code, name;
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
    struct PlaceKey {
        std::string code, name;
        bool operator==(const PlaceKey&) const = default;
    };
    struct PlaceHash {
        size_t operator()(const PlaceKey& k) const {
            return std::hash<std::string>{}(k.code) * 31 + std::hash<std::string>{}(k.name);
        }
    };

    void addToRow(AddressRow& row, std::string_view country, std::string_view countryName, std::string_view agent,
                  int64_t duration, Order order);
    void addRow(std::string_view country, std::string_view countryName, std::string_view agent, int64_t duration,
                int64_t n, Order order);
    void addPlace(std::string_view code, std::string_view name, int64_t n, Order order);

    bool unique_;
    int64_t seq_ = 0;
    int64_t count_ = 0, sum_ = 0;
    std::array<int64_t, 5> buckets_{};
    std::unordered_map<std::string, int64_t> agents_;
    std::unordered_map<PlaceKey, PlaceCount, PlaceHash> places_;
    std::unordered_map<std::string, AddressRow> byAddress_;
};

}  // namespace sonarik::analytics
