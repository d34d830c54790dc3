// The country tally and the sort orders of the real-time list.
#include "web/live.h"

#include <gtest/gtest.h>

#include "web/print.h"

namespace sonarik::web {
namespace {

TEST(TallyCountries, CountsByCodeThenNameAndRanksByCountThenName) {
    auto got = tallyCountries({{"DE", "Germany"}, {"FR", "France"}, {"", ""}, {"DE", "Germany"}});
    std::vector<countryCount> want = {{"DE", "Germany", 2}, {"FR", "France", 1}, {"", "—", 1}};
    EXPECT_EQ(got, want);
}

TEST(TallyCountries, NameWithoutCodeIsItsOwnEntry) {
    auto got = tallyCountries({{"", "Germany"}, {"DE", "Germany"}, {"DE", "Deutschland"}});
    std::vector<countryCount> want = {{"DE", "Germany", 2}, {"", "Germany", 1}};
    EXPECT_EQ(got, want);
}

TEST(TallyCountries, EntryKeepsTheNameOfItsFirstPair) {
    auto got = tallyCountries({{"DE", ""}, {"DE", "Germany"}, {"AT", "Austria"}, {"AT", "Austria"}});
    std::vector<countryCount> want = {{"AT", "Austria", 2}, {"DE", "DE", 2}};
    EXPECT_EQ(got, want);
}

TEST(CountryTally, LowestOrderNamesTheEntryWhateverTheOrderOfAdding) {
    CountryTally t;
    t.Add("DE", "Deutschland", {5, 0});
    t.Add("DE", "Germany", {1, 0});
    t.Add("DE", "Allemagne", {3, 0});
    EXPECT_EQ(t.Sorted(), (std::vector<countryCount>{{"DE", "Germany", 3}}));
}

listenerRow row(std::string ip, std::string agent, int64_t connected, std::string countryName, std::string city) {
    listenerRow r;
    r.IP = std::move(ip);
    r.Agent = std::move(agent);
    r.Connected = connected;
    r.CountryName = std::move(countryName);
    r.City = std::move(city);
    return r;
}

std::vector<std::string> ips(const std::vector<listenerRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.IP);
    return out;
}

TEST(SortListeners, EachKeyOrdersByItsField) {
    const std::vector<listenerRow> rows = {
        row("10.0.0.2", "vlc", 50, "Germany", "Berlin"),
        row("10.0.0.10", "VLC", 300, "France", "Paris"),
        row("192.168.1.1", "Winamp", 10, "Germany", "Aachen"),
        row("8.8.8.8", "", 120, "", ""),
    };
    struct Case {
        const char* key;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"ip", {"10.0.0.10", "10.0.0.2", "192.168.1.1", "8.8.8.8"}},
        {"agent", {"8.8.8.8", "10.0.0.10", "192.168.1.1", "10.0.0.2"}},
        {"country", {"8.8.8.8", "10.0.0.10", "192.168.1.1", "10.0.0.2"}},
        {"duration", {"10.0.0.10", "8.8.8.8", "10.0.0.2", "192.168.1.1"}},
        {"", {"10.0.0.10", "8.8.8.8", "10.0.0.2", "192.168.1.1"}},
        {"bogus", {"10.0.0.10", "8.8.8.8", "10.0.0.2", "192.168.1.1"}},
    };
    for (const Case& c : cases) {
        auto sorted = rows;
        sortListeners(sorted, c.key);
        EXPECT_EQ(ips(sorted), c.want) << "sort=" << c.key;
    }
}

TEST(SortListeners, CountryKeyJoinsNameAndCityWithoutSeparator) {
    // Joined, "Ab"+"c" = "Abc" comes before "A"+"bd" = "Abd"; with a blank between, "A bd" would come first.
    std::vector<listenerRow> rows = {row("1", "", 0, "A", "bd"), row("2", "", 0, "Ab", "c")};
    sortListeners(rows, "country");
    EXPECT_EQ(ips(rows), (std::vector<std::string>{"2", "1"}));
}

}  // namespace
}  // namespace sonarik::web
