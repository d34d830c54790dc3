// The records and helpers of the live pages (dashboard and real time) that
// the statistics page shares: the country tally and the listener rows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/records.h"
#include "store/store.h"

namespace sonarik::web {

// One stream card of the dashboard.
struct dashRow : LiveStreamState {
    std::string StationName;
};

// The station card.
struct stationSummary {
    std::string ID;
    std::string Name;
    int64_t Listeners = 0;
    int64_t Streams = 0;
    int64_t Online = 0;
};

// One line of the real-time list: the stream's name and the listener.
struct listenerRow : Listener {
    std::string Stream;
};

struct countryCount {
    std::string Code;
    std::string Name;
    int64_t Count = 0;
    bool operator==(const countryCount&) const = default;
};

std::vector<dashRow> dashRows(const Store& st);
// The station card over the rows: every stream counts, whichever station it belongs to.
stationSummary summaryOf(const Station& station, const std::vector<dashRow>& rows);

// What a failed poll's message (a sample's Err) means for the operator: a
// wrong password, a mount the server does not have, or a server that cannot
// be reached; "" when the message is none of these.
std::string pollFailureWords(std::string_view err);

// The listeners of the stream filter ("ALL" or one stream's identifier) in
// the order of the live view; the filter in force comes back with them.
std::pair<std::vector<listenerRow>, std::string> listenersFiltered(const Store& st, std::string_view stream);

// "ip", "agent", "country" (name then city), anything else: seconds connected, longest first.
void sortListeners(std::vector<listenerRow>& rows, std::string_view key);

// Counts pairs by country: keyed by the code, or by the shown name when the
// code is empty. An entry keeps the name of its first pair (lowest order),
// so pairs may be added in any order.
class CountryTally {
public:
    using Order = std::pair<int64_t, int64_t>;
    void Add(std::string_view code, std::string_view name, Order order, int64_t count = 1);
    // Count descending, then name ascending (byte order).
    std::vector<countryCount> Sorted() const;

private:
    struct Entry {
        countryCount c;
        Order order;
    };
    std::unordered_map<std::string, Entry> byKey_;
};

std::vector<countryCount> tallyCountries(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace sonarik::web
