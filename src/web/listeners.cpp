// The real-time page: every connected listener with a country summary and a
// sortable table, rendered once per change of the store for each sort and
// filter, and the same listeners as listeners.csv. Also the country
// tally that the statistics page shares.
#include <algorithm>

#include "web/assets.h"
#include "web/csv.h"
#include "web/funcs.h"
#include "web/live.h"
#include "web/server.h"
#include "web/values.h"

namespace sonarik::web {

// Turns the store's live view into a web page or a CSV download, both starting from
// listenersFiltered, which copies the matching listeners into rows of their own. For the page,
// handleListeners passes a change stamp and a key to livePages_, and renderListeners sorts the
// rows, tallies their countries and fills the template. The export skips that cache and the sort,
// so its lines keep the live view's order. CountryTally only accumulates while pairs are added;
// Sorted puts the result in order.
std::pair<std::vector<listenerRow>, std::string> listenersFiltered(const Store& st, std::string_view stream) {
    // An empty filter becomes "ALL"; an identifier that matches no stream gives no rows.
    std::string filter = stream.empty() ? "ALL" : std::string(stream);
    std::vector<listenerRow> rows;
    for (const LiveStreamState& s : st.Live()) {
        if (filter != "ALL" && filter != s.stream.ID) continue;
        for (const Listener& l : s.listeners) {
            listenerRow row;
            // Assigns only the Listener part of the row, so Stream has to be filled in separately.
            static_cast<Listener&>(row) = l;
            row.Stream = s.stream.Name;
            rows.push_back(std::move(row));
        }
    }
    return {std::move(rows), std::move(filter)};
}

namespace {

// a.first + a.second < b.first + b.second, without building the joined texts.
bool joinedLess(std::string_view a1, std::string_view a2, std::string_view b1, std::string_view b2) {
    // Position i runs over the joined text: with "Chad" + "Bo" against "Cha" + "dZ", i = 3
    // compares 'd' with 'd' from the second part, then i = 4 compares 'B' with 'Z' and gives true.
    size_t i = 0;
    const size_t na = a1.size() + a2.size(), nb = b1.size() + b2.size();
    for (; i < na && i < nb; ++i) {
        // Unsigned, so that UTF-8 bytes above 0x7F sort after ASCII even where char is signed.
        unsigned char ca = static_cast<unsigned char>(i < a1.size() ? a1[i] : a2[i - a1.size()]);
        unsigned char cb = static_cast<unsigned char>(i < b1.size() ? b1[i] : b2[i - b1.size()]);
        if (ca != cb) return ca < cb;
    }
    // One text is a prefix of the other: the shorter goes first, and equal texts give false, as
    // std::sort requires.
    return na < nb;
}

}  // namespace

// std::sort is not stable, so rows that compare equal may come out in any order.
void sortListeners(std::vector<listenerRow>& rows, std::string_view key) {
    if (key == "ip") {
        std::sort(rows.begin(), rows.end(), [](const listenerRow& a, const listenerRow& b) { return a.IP < b.IP; });
    } else if (key == "agent") {
        std::sort(rows.begin(), rows.end(),
                  [](const listenerRow& a, const listenerRow& b) { return a.Agent < b.Agent; });
    } else if (key == "country") {
        std::sort(rows.begin(), rows.end(), [](const listenerRow& a, const listenerRow& b) {
            return joinedLess(a.CountryName, a.City, b.CountryName, b.City);
        });
    } else {
        std::sort(rows.begin(), rows.end(),
                  [](const listenerRow& a, const listenerRow& b) { return a.Connected > b.Connected; });
    }
}

void CountryTally::Add(std::string_view code, std::string_view name, Order order, int64_t count) {
    std::string shown = flagName(code, name);
    std::string key = !code.empty() ? std::string(code) : shown;
    auto [it, added] = byKey_.try_emplace(std::move(key));
    Entry& e = it->second;
    // The label follows the lowest order, not the first call: "DE" added with order {5, 0} and
    // then {2, 0} shows the second name, with both counts summed.
    if (added || order < e.order) {
        e.c.Code = std::string(code);
        e.c.Name = std::move(shown);
        e.order = order;
    }
    e.c.Count += count;
}

std::vector<countryCount> CountryTally::Sorted() const {
    std::vector<countryCount> out;
    out.reserve(byKey_.size());
    for (const auto& [key, e] : byKey_) out.push_back(e.c);
    std::sort(out.begin(), out.end(), [](const countryCount& a, const countryCount& b) {
        if (a.Count != b.Count) return a.Count > b.Count;
        return a.Name < b.Name;
    });
    return out;
}

std::vector<countryCount> tallyCountries(const std::vector<std::pair<std::string, std::string>>& pairs) {
    CountryTally t;
    int64_t order = 0;
    // The position in the list is the order, so the earliest pair of a country names it.
    for (const auto& [code, name] : pairs) t.Add(code, name, {order++, 0});
    return t.Sorted();
}

void Server::handleListeners(Response& w, Request& r) {
    // Read afterwards, the stamp could mark rows from before a change as current.
    const uint64_t stamp = st_.Changes();  // before the live view is read
    const std::string sort = r.Query("sort"), stream = r.Query("stream");
    livePages_.Serve(w, r, listenersKey(r), stamp, [&](Response& page) { renderListeners(page, sort, stream); });
}

// Sort "ip" with stream "7" gives "/listeners 2 ip7", while sort "ip7" without a stream gives
// "/listeners 3 ip7".
std::string Server::listenersKey(const Request& r) {
    const std::string sort = r.Query("sort");
    // The sort's length first, so that no two pairs of values make the same key.
    return "/listeners " + std::to_string(sort.size()) + " " + sort + r.Query("stream");
}

void Server::renderListeners(Response& w, const std::string& sort, const std::string& stream) {
    auto [rows, filter] = listenersFiltered(st_, stream);
    // Sorting comes before the pairs are collected, so where one code has several names, the
    // topmost row's name is shown.
    sortListeners(rows, sort);
    std::vector<std::pair<std::string, std::string>> pairs;
    pairs.reserve(rows.size());
    List rowValues;
    for (const listenerRow& row : rows) {
        pairs.emplace_back(row.Country, row.CountryName);
        Map m = ToMap(static_cast<const Listener&>(row));
        m["Stream"] = row.Stream;
        rowValues.push_back(std::move(m));
    }
    const int64_t total = static_cast<int64_t>(rows.size());
    render(w, EmbeddedFile("templates/listeners.html"),
           Map{{"Nav", "listeners"},
               {"Rows", std::move(rowValues)},
               {"Sort", sort},
               {"Refresh", true},
               {"Streams", ToList(st_.Streams())},
               {"StreamID", filter},
               {"Countries", ToList(tallyCountries(pairs))},
               {"Total", total}});
}

void Server::exportListeners(Response& w, Request& r) {
    auto [rows, filter] = listenersFiltered(st_, r.Query("stream"));
    w.SetHeader("Content-Type", "text/csv");
    w.SetHeader("Content-Disposition", "attachment; filename=listeners.csv");
    // Written before the loop, so an export without listeners still has its column names.
    AppendCSVRecord(w.body, {"stream", "ip", "country", "country_name", "state", "city", "player", "connected_sec"});
    for (const listenerRow& row : rows) {
        AppendCSVRecord(w.body, {row.Stream, row.IP, row.Country, row.CountryName, row.Region, row.City,
                                 playerType(row.Agent), std::to_string(row.Connected)});
    }
}

}  // namespace sonarik::web
