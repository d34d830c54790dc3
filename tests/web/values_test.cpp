// Page data from the model's field tables: every field of every record reaches
// a page under its member's name, with its value, except the secrets, which
// never do, neither by name nor by value.
#include "web/values.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace sonarik::web {
namespace {

// Returning a set makes the comparison independent of field order, while a missing or an
// additional name still shows.
std::set<std::string> keysOf(const Map& m) {
    std::set<std::string> out;
    for (const auto& [k, v] : m) out.insert(k);
    return out;
}

// Finds text only as the whole value of a string entry; values of other kinds are skipped, and a
// longer string that contains the text does not match.
bool holdsText(const Map& m, const std::string& text) {
    for (const auto& [k, v] : m)
        if (const std::string* s = v.AsString(); s && *s == text) return true;
    return false;
}

// The wanted names are written out by hand, so a field newly passed on by ToMap fails here until
// its name is added below.
TEST(ToMap, EveryFieldButTheSecretsReachesThePage) {
    const Instant t = *ParseRFC3339("2026-03-01T12:00:00+01:00");
    // The values are given by position and must follow the member order of the record. The admin
    // password differs from the stream's other texts, so a match in holdsText can only be the
    // password.
    const Stream stream{"s1", "st1", "Main", kIcecast, "radio.example", 8000, true, "/live", 2, "boss", "hunter2", true};
    Settings settings = DefaultSettings();
    settings.DashboardUser = "owner";
    // A distinct, non-empty value matters: a search for an empty text would match any empty string
    // field.
    settings.DashboardPass = "$argon2id$stored-hash";
    Sample sample{"s1", t, true, 5, 9, 128, "Song", "timeout"};
    Listener listener{"k", "192.0.2.1", "VLC", 60, "DE", "Germany", "Berlin", "Berlin"};
    Session session{"x", "s1", "k", "192.0.2.1", "VLC", "DE", "Germany", "Berlin", "Berlin", t, t, t, 60};

    struct Case {
        std::string record;
        Map got;
        std::set<std::string> want;
    };
    // AdminPass and DashboardPass are left out of the wanted names on purpose; their presence in a
    // map would make the sets differ.
    const Case cases[] = {
        {"Station", ToMap(Station{"st1", "Radio"}), {"ID", "Name"}},
        {"Stream",
         ToMap(stream),
         {"ID", "StationID", "Name", "Type", "Host", "Port", "TLS", "Mount", "SID", "AdminUser", "Enabled"}},
        {"Sample", ToMap(sample), {"StreamID", "Time", "Online", "Listeners", "Peak", "Bitrate", "Song", "Err"}},
        {"Listener", ToMap(listener), {"Key", "IP", "Agent", "Connected", "Country", "CountryName", "Region", "City"}},
        {"Session",
         ToMap(session),
         {"ID", "StreamID", "Key", "IP", "Agent", "Country", "CountryName", "Region", "City", "Start", "LastSeen",
          "End", "DurationSec"}},
        {"Settings",
         ToMap(settings),
         {"PollSeconds", "RetentionDays", "SessionGapSec", "MinSessionSec", "DashboardUser", "GeoAutoUpdate", "GeoURL",
          "GeoUpdateDays", "Port", "LANAccess", "OtherHostNames", "ProtectAllPages", "AlertWebhookURL", "AlertFailedPolls",
          "DeleteOldHistory", "ListenerAddresses"}},
    };
    for (const Case& c : cases) EXPECT_EQ(keysOf(c.got), c.want) << c.record;

    // Comparing names cannot catch a password stored under a permitted name, so the values are
    // searched as well.
    EXPECT_FALSE(holdsText(ToMap(stream), stream.AdminPass)) << "the admin password is no page data";
    EXPECT_FALSE(holdsText(ToMap(settings), settings.DashboardPass)) << "nor is the stored login password";

    // Values come through as their own kinds.
    const Map s = ToMap(stream);
    EXPECT_EQ(*s.at("Host").AsString(), "radio.example");
    EXPECT_EQ(*s.at("Port").AsInt(), 8000);
    EXPECT_EQ(*s.at("TLS").AsBool(), true);
    // The time must arrive as an instant, not as formatted text.
    EXPECT_EQ(*ToMap(sample).at("Time").AsInstant(), t);
}

}  // namespace
}  // namespace sonarik::web
