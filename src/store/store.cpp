// Opening the store, config.json with its normalisation rules, the catalogue
// and settings operations, and the identifiers.
#include "store/store.h"

#include <cerrno>
#include <mutex>

#include "base/files.h"
#include "base/json_writer.h"
#include "base/log.h"
#include "base/text.h"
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

std::string base36(uint64_t v) {
    if (v == 0) return "0";
    std::string out;
    while (v > 0) {
        out += "0123456789abcdefghijklmnopqrstuvwxyz"[v % 36];
        v /= 36;
    }
    return {out.rbegin(), out.rend()};
}

}  // namespace

Store::Store(std::string dir) : dir_(std::move(dir)) { cfg_.settings = DefaultSettings(); }

std::string Store::path(std::string_view name) const { return JoinPath(dir_, name); }

Result<std::unique_ptr<Store>> Store::Open(const std::string& dir) {
    for (const char* kind : {kSamplesDir, kSessionsDir}) TRY(MakeDirs(JoinPath(dir, kind)));
    removeRestoreLeftovers(dir);
    std::unique_ptr<Store> s(new Store(dir));
    TRY(s->loadConfigLocked());
    s->loadActiveSessionsLocked();
    s->idSeq_ = Instant::Now().UnixNanos();
    s->applySingleStationRuleLocked();
    return s;
}

Status Store::loadConfigLocked() {
    const std::string file = path("config.json");
    if (!FileExists(file)) return saveConfigLocked();
    std::string text = TRY(ReadFile(file));
    auto parsed = parseConfig(text);
    if (!parsed) return Wrapped("config.json", parsed.error());
    adoptConfigLocked(std::move(*parsed));
    return Ok();
}

Result<Store::Config> Store::parseConfig(std::string_view text) {
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    Config c;
    if (auto err = parser.parse(text.data(), text.size()).get(root)) return Fail("{}", simdjson::error_message(err));
    if (!root.is_object() && !root.is_null()) return Fail("expected an object");
    if (root.is_null()) return c;
    simdjson::dom::object obj = root.get_object().value_unsafe();
    for (auto [key, val] : obj) {
        Status read = Ok();
        if (EqualFold(key, "stations")) read = ReadJSONList(val, c.stations);
        else if (EqualFold(key, "streams")) read = ReadJSONList(val, c.streams);
        else if (EqualFold(key, "settings")) read = ReadJSON(val, c.settings);
        TRY(read);
    }
    return c;
}

void Store::adoptConfigLocked(Config c) {
    Settings& st = c.settings;
    if (st.PollSeconds == 0) st = DefaultSettings();
    if (st.GeoUpdateDays == 0) {
        st.GeoUpdateDays = 30;
        st.GeoAutoUpdate = true;
    }
    if (st.GeoURL.empty()) st.GeoURL = kDefaultGeoURL;
    if (st.Port <= 0) st.Port = 8777;
    for (const char* retired : kRetiredGeoURLs)
        if (st.GeoURL == retired) st.GeoURL = kDefaultGeoURL;
    bool rehashed = false;
    if (!st.DashboardPass.empty() && !IsStoredPasswordForm(st.DashboardPass)) {
        auto hashed = HashPassword(st.DashboardPass);
        if (hashed) {
            st.DashboardPass = *hashed;
            rehashed = true;
        }
    }
    cfg_ = std::move(c);
    if (rehashed) (void)saveConfigLocked();
}

std::string Store::encodeConfigLocked() const {
    JsonWriter w(2);
    w.BeginObject();
    w.Key("stations");
    if (cfg_.stations.empty()) {
        w.Null();
    } else {
        w.BeginArray();
        for (const auto& st : cfg_.stations) WriteJSON(w, st);
        w.EndArray();
    }
    w.Key("streams");
    if (cfg_.streams.empty()) {
        w.Null();
    } else {
        w.BeginArray();
        for (const auto& st : cfg_.streams) WriteJSON(w, st);
        w.EndArray();
    }
    w.Key("settings");
    WriteJSON(w, cfg_.settings);
    w.EndObject();
    return w.Take();
}

Status Store::saveConfigLocked() {
    auto saved = WriteFileAtomic(path("config.json"), encodeConfigLocked());
    if (!saved) Logf("config.json not saved: {}", saved.error().message());
    return saved;
}

Status Store::commitConfigLocked(Config before) {
    changedLocked();
    auto saved = saveConfigLocked();
    // What is not on disk is not kept: the pages then show what a restart
    // would bring back, never a change that vanishes with it.
    if (!saved) cfg_ = std::move(before);
    return saved;
}

void Store::applySingleStationRuleLocked() {
    if (cfg_.stations.empty()) {
        cfg_.stations.push_back(Station{nextID(), "Radiostation"});
        (void)saveConfigLocked();
        return;
    }
    bool changed = cfg_.stations.size() > 1;
    cfg_.stations.resize(1);
    for (Stream& s : cfg_.streams) {
        if (s.StationID == cfg_.stations[0].ID) continue;
        s.StationID = cfg_.stations[0].ID;
        changed = true;
    }
    if (changed) (void)saveConfigLocked();
}

std::string Store::nextID() { return base36(static_cast<uint64_t>(++idSeq_)); }

Settings Store::GetSettings() const {
    std::shared_lock lock(mu_);
    return cfg_.settings;
}

Status Store::SetSettings(Settings s) {
    if (s.PollSeconds < 5) s.PollSeconds = 5;
    if (s.SessionGapSec < 10) s.SessionGapSec = 10;
    if (!s.DashboardPass.empty() && !IsStoredPasswordForm(s.DashboardPass)) {
        // Hashing takes a quarter of a second: do it before taking the lock.
        s.DashboardPass = TRY(HashPassword(s.DashboardPass));
    }
    if (s.GeoURL.empty()) s.GeoURL = kDefaultGeoURL;
    if (s.GeoUpdateDays <= 0) s.GeoUpdateDays = 30;
    if (s.Port < 1 || s.Port > 65535) s.Port = 8777;
    std::unique_lock lock(mu_);
    Config before = cfg_;
    cfg_.settings = std::move(s);
    return commitConfigLocked(std::move(before));
}

Station Store::PrimaryStation() const {
    std::shared_lock lock(mu_);
    return cfg_.stations.empty() ? Station{} : cfg_.stations[0];
}

std::string Store::StationName(const std::string& stationID) const {
    std::shared_lock lock(mu_);
    for (const auto& st : cfg_.stations)
        if (st.ID == stationID) return st.Name;
    return "";
}

Status Store::UpdateStation(const std::string& stationID, const std::string& name) {
    std::unique_lock lock(mu_);
    Config before = cfg_;
    for (auto& st : cfg_.stations) {
        if (st.ID != stationID) continue;
        st.Name = name;
        return commitConfigLocked(std::move(before));
    }
    return Ok();
}

std::vector<Stream> Store::Streams() const {
    std::shared_lock lock(mu_);
    return cfg_.streams;
}

std::pair<Stream, bool> Store::StreamByID(const std::string& id) const {
    std::shared_lock lock(mu_);
    for (const auto& s : cfg_.streams)
        if (s.ID == id) return {s, true};
    return {Stream{}, false};
}

std::vector<Stream> Store::EnabledStreams() const {
    std::shared_lock lock(mu_);
    std::vector<Stream> out;
    for (const auto& s : cfg_.streams)
        if (s.Enabled) out.push_back(s);
    return out;
}

std::pair<Stream, Status> Store::SaveStream(Stream s) {
    if (s.SID == 0) s.SID = 1;
    if (s.AdminUser.empty()) s.AdminUser = "admin";
    std::unique_lock lock(mu_);
    Config before = cfg_;
    if (s.ID.empty()) {
        s.ID = nextID();
        cfg_.streams.push_back(s);
        return {s, commitConfigLocked(std::move(before))};
    }
    for (auto& existing : cfg_.streams) {
        if (existing.ID != s.ID) continue;
        existing = s;
        return {s, commitConfigLocked(std::move(before))};
    }
    cfg_.streams.push_back(s);
    return {s, commitConfigLocked(std::move(before))};
}

Status Store::DeleteStream(const std::string& id) {
    std::unique_lock lock(mu_);
    Config before = cfg_;
    std::erase_if(cfg_.streams, [&](const Stream& s) { return s.ID == id; });
    TRY(commitConfigLocked(std::move(before)));
    live_.erase(id);
    return Ok();
}

}  // namespace sonarik
