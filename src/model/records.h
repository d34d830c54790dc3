// The shared vocabulary: the station catalogue, settings, one poll's sample,
// the listeners of a poll and the listening sessions built from them. Plain
// values that every module copies freely.
#pragma once

#include <cstdint>
#include <string>

#include "base/geo_address.h"
#include "base/instant.h"

namespace sonarik {

// Kind of streaming server; any other text is kept as it is.
using ServerType = std::string;
inline constexpr const char* kIcecast = "icecast";
inline constexpr const char* kShoutcast2 = "shoutcast2";
inline constexpr const char* kShoutcast1 = "shoutcast1";

struct Station {
    std::string ID;
    std::string Name;
    bool operator==(const Station&) const = default;
};

struct Stream {
    std::string ID;
    std::string StationID;
    std::string Name;
    ServerType Type;
    std::string Host;
    int64_t Port = 0;
    bool TLS = false;
    std::string Mount;
    int64_t SID = 0;
    std::string AdminUser;
    std::string AdminPass;  // sent to the server, so kept as given
    bool Enabled = false;
    bool operator==(const Stream&) const = default;
};

struct Sample {
    std::string StreamID;  // "ALL" for the summed samples of a chart
    Instant Time;
    bool Online = false;
    int64_t Listeners = 0;
    int64_t Peak = 0;
    int64_t Bitrate = 0;  // kbit/s, 0 when unknown
    std::string Song;
    std::string Err;
};

struct Listener {
    std::string Key;  // identity within the stream; never written to any file
    std::string IP;
    std::string Agent;
    int64_t Connected = 0;
    std::string Country;
    std::string CountryName;
    std::string Region;
    std::string City;
    bool operator==(const Listener&) const = default;
};

struct Session {
    std::string ID;
    std::string StreamID;
    std::string Key;
    std::string IP;
    std::string Agent;
    std::string Country;
    std::string CountryName;
    std::string Region;
    std::string City;
    Instant Start;
    Instant LastSeen;
    Instant End;  // zero while the session is open
    int64_t DurationSec = 0;

    bool Active() const { return End.IsZero(); }
};

inline constexpr int64_t kAlertFailedPollsDefault = 3;
inline constexpr int64_t kMinSessionSecDefault = 60;

inline constexpr const char* kAddressesFull = "full";
inline constexpr const char* kAddressesTruncated = "truncated";
inline constexpr const char* kAddressesHashed = "hashed";

// Zero-valued as decoded from JSON (but for MinSessionSec, whose 0 is a value of
// its own); DefaultSettings() gives a fresh installation's.
struct Settings {
    int64_t PollSeconds = 0;
    int64_t RetentionDays = 0;
    int64_t SessionGapSec = 0;
    // Sessions shorter than this many seconds are left out of the audience figures; 0 counts all.
    int64_t MinSessionSec = kMinSessionSecDefault;
    std::string DashboardUser;
    std::string DashboardPass;  // stored form: a salted one-way hash, never the password
    bool GeoAutoUpdate = false;
    std::string GeoURL;
    int64_t GeoUpdateDays = 0;
    int64_t Port = 0;
    bool LANAccess = false;
    // Names besides this machine's own under which the pages may be asked for
    // while they listen beyond loopback (a DNS name, a reverse proxy's),
    // separated by blanks or commas.
    std::string OtherHostNames;
    // Every page and export behind the login (while one is set), not only the configuration.
    bool ProtectAllPages = false;
    // Where stream-down alerts are posted (http or https); empty: no alerts.
    std::string AlertWebhookURL;
    // Failed polls in a row that make a stream down; below 1 means the default.
    int64_t AlertFailedPolls = 0;
    // Day files older than RetentionDays are deleted (off: RetentionDays is only shown).
    bool DeleteOldHistory = false;
    // How listener addresses are kept: kAddressesFull, kAddressesTruncated or kAddressesHashed.
    std::string ListenerAddresses;
    // Stored form of the API token (a hash, never the token); empty: no token.
    std::string APITokenHash;
    bool operator==(const Settings&) const = default;
};

inline Settings DefaultSettings() {
    Settings s;
    s.PollSeconds = 30;
    s.RetentionDays = 365;
    s.SessionGapSec = 90;
    s.GeoAutoUpdate = true;
    s.GeoURL = kDefaultGeoURL;
    s.GeoUpdateDays = 30;
    s.Port = 8777;
    s.AlertFailedPolls = kAlertFailedPollsDefault;
    s.ListenerAddresses = kAddressesFull;
    return s;
}

}  // namespace sonarik
