// The country tally and the sort orders of the real-time list.
#include "web/live.h"

#include <gtest/gtest.h>

#include "web/print.h"

namespace sonarik::web {
namespace {

// Germany leads with 2. France and the pair without code or name both have 1, so the name decides,
// with the dash standing in for the missing name.
TEST(TallyCountries, CountsByCodeThenNameAndRanksByCountThenName) {
    auto got = tallyCountries({{"DE", "Germany"}, {"FR", "France"}, {"", ""}, {"DE", "Germany"}});
    std::vector<countryCount> want = {{"DE", "Germany", 2}, {"FR", "France", 1}, {"", "—", 1}};
    EXPECT_EQ(got, want);
}

// The code is the key when there is one, so "Deutschland" is counted under DE and the entry keeps
// "Germany". Without a code the name is the key, and the same word makes a separate entry.
TEST(TallyCountries, NameWithoutCodeIsItsOwnEntry) {
    auto got = tallyCountries({{"", "Germany"}, {"DE", "Germany"}, {"DE", "Deutschland"}});
    std::vector<countryCount> want = {{"DE", "Germany", 2}, {"", "Germany", 1}};
    EXPECT_EQ(got, want);
}

// The first DE pair has no name, so the entry shows its code, and the later "Germany" does not
// replace it. At 2 each, "Austria" sorts before "DE".
TEST(TallyCountries, EntryKeepsTheNameOfItsFirstPair) {
    auto got = tallyCountries({{"DE", ""}, {"DE", "Germany"}, {"AT", "Austria"}, {"AT", "Austria"}});
    std::vector<countryCount> want = {{"AT", "Austria", 2}, {"DE", "DE", 2}};
    EXPECT_EQ(got, want);
}

// Being unknown does not push an entry to the end: with 2 against 1 it stands first. Its name is
// "Unknown" whether the pair's name was empty or repeated the code.
TEST(TallyCountries, ZZIsRankedAsUnknownUnderItsCode) {
    auto got = tallyCountries({{"ZZ", ""}, {"DE", "Germany"}, {"ZZ", "ZZ"}});
    std::vector<countryCount> want = {{"ZZ", "Unknown", 2}, {"DE", "Germany", 1}};
    EXPECT_EQ(got, want);
}

TEST(PollFailureWords, PasswordMountAndUnreachableServerInWords) {
    const std::string password = "Wrong admin user or password: the server refused the login.";
    const std::string mount = "The server has no such mount: check the mount (for example /live).";
    const std::string unreachable = "Server unreachable: check the host and port, and that the server is running.";
    struct Case {
        std::string err, want;
    };
    // The messages as the collector writes them (curl's words for transport failures).
    const Case cases[] = {
        {"401 unauthorized (check admin user/password)", password},
        {"admin HTTP 401 (check admin password / SID)", password},
        {"HTTP 400", mount},  // icecast2 2.4: "Source does not exist"
        {"HTTP 404", mount},
        {"Failed to connect to 127.0.0.1 port 1 after 0 ms: Couldn't connect to server", unreachable},
        {"Could not resolve host: radio.invalid", unreachable},
        {"Connection timed out after 12001 milliseconds", unreachable},
        {"dial 10.0.0.9:8000: deadline exceeded", unreachable},
        {"HTTP 500", ""},
        {"parse listclients: xml: no root element", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(pollFailureWords(c.err), c.want) << c.err;
}

// The entry with the lowest order, {1, 0}, is added second of three, so neither "first wins" nor
// "last wins" would pass.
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

// Reduces the rows to their addresses, which are unique in these tests and so show the order.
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
        // Every case sorts a fresh copy, so no result depends on the order left by the case
        // before.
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
