// Reading, normalising and writing config.json.
#include "store/config_file.h"

#include "base/files.h"
#include "base/json_writer.h"
#include "base/log.h"
#include "model/json.h"
#include "store/password.h"

namespace sonarik {

namespace {

// Addresses of earlier versions' country-level databases; a config.json that
// still names one gets the city-level default instead.
constexpr const char* kRetiredGeoURLs[] = {
    "https://download.db-ip.com/free/dbip-country-lite-{YYYY}-{MM}.csv.gz",
    "https://raw.githubusercontent.com/sapics/ip-location-db/main/geo-whois-asn-country/"
    "geo-whois-asn-country-ipv4-num.csv",
};

// An empty list is written as null, not as an empty array.
template <typename T>
void writeList(JsonWriter& w, const char* key, const std::vector<T>& list) {
    w.Key(key);
    if (list.empty()) {
        w.Null();
        return;
    }
    w.BeginArray();
    for (const auto& item : list) WriteJSON(w, item);
    w.EndArray();
}

// Anything but a known mode keeps addresses as they come, as before the setting existed.
void normaliseAddressMode(Settings& s) {
    if (s.ListenerAddresses != kAddressesTruncated && s.ListenerAddresses != kAddressesHashed)
        s.ListenerAddresses = kAddressesFull;
}

}  // namespace

ConfigFile::ConfigFile(const std::string& dataDir) : path_(JoinPath(dataDir, "config.json")) {}

bool ConfigFile::Exists() const { return FileExists(path_); }

Result<Config> ConfigFile::Load() const {
    const std::string text = TRY(ReadFile(path_));
    auto parsed = Parse(text);
    // Only a parse error is wrapped with the file's name here; a read error has already left
    // through TRY as ReadFile gave it.
    if (!parsed) return Wrapped("config.json", parsed.error());
    return parsed;
}

Status ConfigFile::Save(const Config& c) const {
    auto saved = WriteFileAtomic(path_, Encode(c));
    if (!saved) Logf("config.json not saved: {}", saved.error().message());
    return saved;
}

Result<Config> ConfigFile::Parse(std::string_view text) {
    Config c;
    // On an error TRY returns at once and c is dropped, so a caller never gets a partly filled
    // Config.
    TRY(ReadJSONObject(text, {{"stations", &c.stations}, {"streams", &c.streams}, {"settings", &c.settings}}));
    return c;
}

// Save and the backup export both use this, so config.json in a backup has the text that Save
// would write for the same Config.
std::string ConfigFile::Encode(const Config& c) {
    JsonWriter w(2);
    w.BeginObject();
    writeList(w, "stations", c.stations);
    writeList(w, "streams", c.streams);
    w.Key("settings");
    WriteJSON(w, c.settings);
    w.EndObject();
    return w.Take();
}

bool NormaliseLoaded(Config& c) {
    Settings& st = c.settings;
    // A PollSeconds of 0 replaces the whole settings block, so a Port of 9000 beside it is lost
    // too. This goes first, so that the checks below work on the settings that stay.
    if (st.PollSeconds == 0) st = DefaultSettings();
    // A 0 here also turns automatic updates on, whatever the file said; NormaliseSettings corrects
    // the days alone and leaves that switch as it was set.
    if (st.GeoUpdateDays == 0) {
        st.GeoUpdateDays = 30;
        st.GeoAutoUpdate = true;
    }
    if (st.GeoURL.empty()) st.GeoURL = kDefaultGeoURL;
    if (st.Port <= 0) st.Port = 8777;
    if (st.AlertFailedPolls < 1) st.AlertFailedPolls = kAlertFailedPollsDefault;
    if (st.MinSessionSec < 0) st.MinSessionSec = kMinSessionSecDefault;
    for (const char* retired : kRetiredGeoURLs)
        if (st.GeoURL == retired) st.GeoURL = kDefaultGeoURL;
    normaliseAddressMode(st);
    // A password already in stored form must not be hashed again, or the hash itself would become
    // the password. False does not mean that nothing changed: defaults filled in above are simply
    // filled in again at the next load.
    if (st.DashboardPass.empty() || IsStoredPasswordForm(st.DashboardPass)) return false;
    auto hashed = HashPassword(st.DashboardPass);
    if (!hashed) return false;
    st.DashboardPass = std::move(*hashed);
    return true;
}

void NormaliseSettings(Settings& s) {
    if (s.PollSeconds < 5) s.PollSeconds = 5;
    if (s.SessionGapSec < 10) s.SessionGapSec = 10;
    if (s.GeoURL.empty()) s.GeoURL = kDefaultGeoURL;
    if (s.GeoUpdateDays <= 0) s.GeoUpdateDays = 30;
    // An impossible port goes to the default, not to the nearest bound: 70000 becomes 8777,
    // whereas a PollSeconds of 2 is raised to its minimum of 5.
    if (s.Port < 1 || s.Port > 65535) s.Port = 8777;
    if (s.AlertFailedPolls < 1) s.AlertFailedPolls = kAlertFailedPollsDefault;
    // 0 is a valid minimum and is kept; only a negative value gets the default.
    if (s.MinSessionSec < 0) s.MinSessionSec = kMinSessionSecDefault;
    normaliseAddressMode(s);
}

}  // namespace sonarik
