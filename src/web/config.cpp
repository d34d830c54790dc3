// The configuration page ("/config"): the station, the streams with the stream
// form, the settings with the alerts' webhook, network access, the login, the
// data-management links, the geo database panel and start at login. Stored
// passwords never reach the page: the password inputs are always empty, and
// the page data leaves out what the model's field tables mark as secret.
#include <fmt/format.h>

#include "platform/run_at_login.h"
#include "web/assets.h"
#include "web/server.h"
#include "web/values.h"

namespace sonarik::web {

namespace {

// The stream form's defaults for a new stream.
Stream newStreamDefaults() {
    Stream s;
    s.Port = 8000;
    s.SID = 1;
    s.AdminUser = "admin";
    s.Enabled = true;
    return s;
}

// YYYY-MM-DD HH:MM in the instant's own zone; "" for the zero instant.
std::string updatedText(const Instant& t) {
    if (t.IsZero()) return "";
    CivilTime c = t.Civil();
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", c.year, c.month, c.day, c.hour, c.minute);
}

// The retention part of the data panel; the number of days a confirmation
// would delete is counted only when it is asked for.
Map retentionPanel(const Store& st, bool confirming) {
    const Settings s = st.GetSettings();
    const auto oldest = st.FirstDay();
    return Map{{"On", s.DeleteOldHistory},
               {"OldestKept", oldest ? DateText(*oldest) : ""},
               {"NextRun", updatedText(st.NextRetentionRun())},
               {"Confirm", confirming && !s.DeleteOldHistory},
               {"Expired", confirming ? st.ExpiredDays() : 0}};
}

}  // namespace

void Server::handleConfig(Response& w, Request& r) {
    const std::string geoUpdated = geo_ ? updatedText(geo_->UpdatedAt()) : "";
    const GeoStatus::Failure geoFailure = geo_ ? geo_->LastFailure() : GeoStatus::Failure{};
    const std::string geoNextTry = geo_ ? updatedText(geo_->NextRound()) : "";

    Stream edit = newStreamDefaults();
    bool editing = false;
    if (std::string id = r.Query("edit"); !id.empty()) {
        if (auto [found, ok] = st_.StreamByID(id); ok) {
            edit = std::move(found);
            editing = true;
        }
    }

    // A stream's Delete button leads here first: the page asks before anything goes.
    Value deleting;
    if (std::string id = r.Query("delete"); !id.empty()) {
        if (auto [found, ok] = st_.StreamByID(id); ok) deleting = Map{{"ID", found.ID}, {"Name", found.Name}};
    }

    const Station station = st_.PrimaryStation();
    const Settings settings = st_.GetSettings();
    const bool loaded = geoLoaded();
    const analytics::IndexProgress indexed = indexer_->Progress();
    AlertTestOutcome alertTest;
    if (r.Query("alert") == "tested") {
        std::lock_guard lock(alertTestMu_);
        alertTest = alertTest_;
    }
    render(w, EmbeddedFile("templates/config.html"),
           Map{{"Nav", "config"},
               {"Station", ToMap(station)},
               {"Streams", ToList(st_.Streams())},
               {"Settings", ToMap(settings)},
               {"APIToken", !settings.APITokenHash.empty()},
               {"Geo", loaded},
               {"GeoSrc", loaded ? geo_->Source() : ""},
               {"GeoCity", loaded && geo_->HasCity()},
               {"GeoManaged", geo_ && geo_->Managed()},
               {"GeoUpdated", geoUpdated},
               {"GeoMsg", r.Query("geo")},
               {"GeoFailure", geoFailure.Reason},
               {"GeoFailedAt", updatedText(geoFailure.At)},
               {"GeoNextTry", geoNextTry},
               {"Edit", ToMap(edit)},
               {"Editing", editing},
               {"SvcInstalled", ServiceInstalled()},
               {"SvcMsg", r.Query("svc")},
               {"NetMsg", r.Query("net")},
               {"AlertMsg", r.Query("alert")},
               {"AlertTest", alertTest.text},
               {"AlertTestDelivered", alertTest.delivered},
               {"SaveMsg", r.Query("save")},
               {"AccessMsg", r.Query("access")},
               {"Saved", r.Query("saved")},
               {"Deleting", std::move(deleting)},
               {"IndexedDays", indexed.indexed},
               {"ClosedDays", indexed.total},
               {"Indexing", indexed.building},
               {"Retention", retentionPanel(st_, r.Query("retention") == "confirm")}});
}

}  // namespace sonarik::web
