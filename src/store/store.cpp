// Opening the store, the configuration in memory (kept only once config.json
// is saved), the catalogue and settings operations, and the identifiers.
#include "store/store.h"

#include <mutex>

#include "base/files.h"
#include "store/password.h"

namespace sonarik {

namespace {

// Digits come out lowest first and are reversed on return: 46 gives 'a' (46 % 36 = 10), then '1',
// so "1a". Zero needs its own case because the loop would leave the string empty.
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

// The members after dir_ are built from dir_, not from the moved-from parameter. This relies on
// dir_ being declared before them in the class.
Store::Store(std::string dir) : dir_(std::move(dir)), days_(dir_), configFile_(dir_), addresses_(dir_) {
    cfg_.settings = DefaultSettings();
}

std::string Store::path(std::string_view name) const { return JoinPath(dir_, name); }

// The order matters: leftovers go before anything is loaded, the settings are in place before the
// live sessions are reduced to them, and idSeq_ is seeded before the station rule, which may call
// nextID. The Locked methods run without the lock here because no other thread can reach the new
// store yet.
Result<std::unique_ptr<Store>> Store::Open(const std::string& dir) {
    for (const char* kind : {kSamplesDir, kSessionsDir}) TRY(MakeDirs(JoinPath(dir, kind)));
    removeRestoreLeftovers(dir);
    removeRewriteLeftovers(dir);
    std::unique_ptr<Store> s(new Store(dir));
    TRY(s->loadConfigLocked());
    s->loadActiveSessionsLocked();
    s->reduceLiveLocked();
    // Seeding from the clock lets a later run continue above the IDs of earlier ones, as long as
    // the clock was not set back.
    s->idSeq_ = Instant::Now().UnixNanos();
    s->applySingleStationRuleLocked();
    return s;
}

Status Store::loadConfigLocked() {
    if (!configFile_.Exists()) return saveConfigLocked();
    adoptConfigLocked(TRY(configFile_.Load()));
    return Ok();
}

void Store::adoptConfigLocked(Config c) {
    const bool rehashed = NormaliseLoaded(c);
    cfg_ = std::move(c);
    // A failed save is tolerated: memory already holds the normalised configuration, and the next
    // load normalises the file again.
    if (rehashed) (void)saveConfigLocked();
}

Status Store::saveConfigLocked() { return configFile_.Save(cfg_); }

// The caller holds the lock exclusively and copies cfg_ into before ahead of its change, since
// that copy is what a failed save restores.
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
    // The first station survives, and the loop below moves streams of the dropped ones to it.
    cfg_.stations.resize(1);
    for (Stream& s : cfg_.streams) {
        if (s.StationID == cfg_.stations[0].ID) continue;
        s.StationID = cfg_.stations[0].ID;
        changed = true;
    }
    if (changed) (void)saveConfigLocked();
}

// Increments idSeq_ without synchronisation of its own, so once the store is shared the caller
// must hold the lock exclusively.
std::string Store::nextID() { return base36(static_cast<uint64_t>(++idSeq_)); }

Settings Store::GetSettings() const {
    std::shared_lock lock(mu_);
    return cfg_.settings;
}

Status Store::SetSettings(Settings s) {
    if (!s.DashboardPass.empty() && !IsStoredPasswordForm(s.DashboardPass)) {
        // Hashing takes a quarter of a second: do it before taking the lock.
        s.DashboardPass = TRY(HashPassword(s.DashboardPass));
    }
    // Replaces the settings whole, so a field changed by someone else since the caller read them
    // is overwritten; UpdateSettings with a narrower fn avoids that.
    return UpdateSettings([&](Settings& current) {
        current = std::move(s);
        return Ok();
    });
}

Status Store::UpdateSettings(const std::function<Status(Settings&)>& fn) {
    std::unique_lock lock(mu_);
    // fn edits a copy, so its error or a refused password leaves cfg_ untouched.
    Settings s = cfg_.settings;
    TRY(fn(s));
    if (!s.DashboardPass.empty() && !IsStoredPasswordForm(s.DashboardPass))
        return Fail("a new password must be hashed before it is stored");
    NormaliseSettings(s);
    Config before = cfg_;
    cfg_.settings = std::move(s);
    // before is copied, not moved, because the next line still compares against it.
    TRY(commitConfigLocked(before));
    if (cfg_.settings.ListenerAddresses != before.settings.ListenerAddresses) reduceLiveLocked();
    return Ok();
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
    // An unknown ID counts as success, with nothing changed or saved.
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
    // An ID that matches no stream is added under that same ID.
    cfg_.streams.push_back(s);
    return {s, commitConfigLocked(std::move(before))};
}

Status Store::DeleteStream(const std::string& id) {
    std::unique_lock lock(mu_);
    Config before = cfg_;
    std::erase_if(cfg_.streams, [&](const Stream& s) { return s.ID == id; });
    TRY(commitConfigLocked(std::move(before)));
    // Reached only once the save succeeded; after a failed one the stream keeps its live state and
    // open sessions.
    live_.erase(id);
    return Ok();
}

}  // namespace sonarik
