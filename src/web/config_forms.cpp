// The actions of the configuration page: station name, streams, settings
// (alerts among them), network access, the login, the geo update and the test
// alert. Each reads its form, changes
// the store (or the geo database) and answers 303 back to the page, which
// shows what is stored with a note (query "saved") that the form was taken; a
// change that could not be saved (the store keeps the old value and logs why)
// is reported there instead.
#include "alerts/webhook.h"
#include "net/url.h"
#include "store/password.h"
#include "web/forms.h"
#include "web/server.h"
#include "base/text.h"

namespace sonarik::web {

namespace {

std::string trimmed(const Form& f, std::string_view name) { return std::string(TrimSpace(f.Value(name))); }

void backToConfig(Response& w, const Status& saved, const std::string& page) {
    w.Redirect(303, saved ? page : "/config?save=err");
}

}  // namespace

void Server::postStationEdit(Response& w, Request& r) {
    auto form = ReadActionForm(w, r);
    if (!form) return;
    backToConfig(w, st_.UpdateStation(st_.PrimaryStation().ID, trimmed(*form, "name")), "/config?saved=station");
}

void Server::postStreamSave(Response& w, Request& r) {
    auto form = ReadActionForm(w, r);
    if (!form) return;
    Stream s;
    s.ID = form->Value("id");
    // A saved stream always belongs to the primary station.
    s.StationID = st_.PrimaryStation().ID;
    s.Name = trimmed(*form, "name");
    s.Type = form->Value("type");
    s.Host = trimmed(*form, "host");
    s.Port = WholeOrZero(form->Value("port"));
    s.TLS = Checked(*form, "tls");
    s.Mount = trimmed(*form, "mount");
    // Icecast names every mount with a leading slash; "live" typed alone means /live.
    if (!s.Mount.empty() && s.Mount.front() != '/') s.Mount.insert(0, 1, '/');
    s.SID = WholeOrZero(form->Value("sid"));
    s.AdminUser = trimmed(*form, "admin_user");
    s.AdminPass = form->Value("admin_pass");
    s.Enabled = Checked(*form, "enabled");
    // The page never fills the password in: an empty field keeps the stored one.
    if (s.AdminPass.empty() && !s.ID.empty()) {
        if (auto [stored, found] = st_.StreamByID(s.ID); found) s.AdminPass = stored.AdminPass;
    }
    backToConfig(w, st_.SaveStream(std::move(s)).second, "/config?saved=stream");
}

void Server::postStreamDelete(Response& w, Request& r) {
    auto form = ReadActionForm(w, r);
    if (!form) return;
    Status deleted = Ok();
    if (std::string id = form->Value("id"); !id.empty()) {
        if (auto [_, found] = st_.StreamByID(id); found) deleted = st_.DeleteStream(id);
    }
    backToConfig(w, deleted, "/config?saved=deleted");
}

void Server::postSettings(Response& w, Request& r) {
    auto form = ReadActionForm(w, r);
    if (!form) return;
    const std::string webhook = trimmed(*form, "alert_webhook_url");
    if (!webhook.empty() && !net::CheckWebURL(webhook)) {
        w.Redirect(303, "/config?alert=badurl#alerts");
        return;
    }
    auto saved = st_.UpdateSettings([&](Settings& s) {
        s.PollSeconds = WholeOrZero(form->Value("poll_seconds"));
        s.SessionGapSec = WholeOrZero(form->Value("session_gap_sec"));
        s.MinSessionSec = ParseWhole(form->Value("min_session_sec")).value_or(kMinSessionSecDefault);
        s.RetentionDays = WholeOrZero(form->Value("retention_days"));
        s.GeoAutoUpdate = Checked(*form, "geo_auto_update");
        s.GeoUpdateDays = WholeOrZero(form->Value("geo_update_days"));
        s.GeoURL = trimmed(*form, "geo_url");
        s.AlertWebhookURL = webhook;
        s.AlertFailedPolls = WholeOrZero(form->Value("alert_failed_polls"));
        return Ok();
    });
    backToConfig(w, saved, "/config?saved=settings");
}

void Server::postNetwork(Response& w, Request& r) {
    auto form = ReadActionForm(w, r);
    if (!form) return;
    auto saved = st_.UpdateSettings([&](Settings& s) {
        if (auto port = ParseWhole(form->Value("port"))) s.Port = *port;
        s.LANAccess = Checked(*form, "lan_access");
        s.OtherHostNames = trimmed(*form, "other_host_names");
        return Ok();
    });
    backToConfig(w, saved, "/config?net=ok");
}

void Server::postPassword(Response& w, Request& r) {
    auto form = ReadActionForm(w, r);
    if (!form) return;
    const std::string user = trimmed(*form, "dashboard_user");
    const std::string pass = form->Value("dashboard_pass");
    // Hashed here, whatever it looks like: a typed password that happens to
    // have the stored form must not be stored as if it were a hash. Before the
    // update, which holds the store's lock: hashing takes a quarter second.
    std::string hashed;
    if (!pass.empty()) {
        auto made = HashPassword(pass);
        if (!made) {
            w.Redirect(303, "/config");
            return;
        }
        hashed = std::move(*made);
    }
    bool noPassword = false;
    auto saved = st_.UpdateSettings([&](Settings& s) -> Status {
        // A user with an empty password would be a login anyone passes.
        if (!user.empty() && pass.empty() && s.DashboardPass.empty()) {
            noPassword = true;
            return Fail("a user needs a password");
        }
        s.DashboardUser = user;
        s.ProtectAllPages = Checked(*form, "protect_all_pages");
        if (user.empty() && pass.empty()) s.DashboardPass.clear();
        else if (!pass.empty()) s.DashboardPass = hashed;
        return Ok();
    });
    if (noPassword) {
        w.Redirect(303, "/config?access=nopass#access");
        return;
    }
    backToConfig(w, saved, "/config?saved=access");
}

void Server::postGeoUpdate(Response& w, Request& r) {
    auto form = ReadActionForm(w, r);
    if (!form) return;
    const bool ok = geo_ && geo_->UpdateNow(st_.GetSettings().GeoURL);
    w.Redirect(303, ok ? "/config?geo=ok" : "/config?geo=err");
}

// Posts one test alert to the stored webhook now and keeps the outcome for
// the page the redirect opens (a text in the query could be forged by a link).
void Server::postAlertTest(Response& w, Request& r) {
    auto form = ReadActionForm(w, r);
    if (!form) return;
    const std::string url = st_.GetSettings().AlertWebhookURL;
    AlertTestOutcome outcome{false, "Set a webhook URL and save the settings first."};
    if (!url.empty()) {
        const alerts::Alert test{.kind = alerts::AlertKind::Test, .station = st_.PrimaryStation().Name, .at = clock_()};
        auto sent = alerts::Deliver(Context{}, url, test, kAlertTestLimit);
        outcome = sent ? AlertTestOutcome{true, fmt::format("Delivered (HTTP {}).", *sent)}
                       : AlertTestOutcome{false, "Not delivered: " + sent.error().message()};
    }
    {
        std::lock_guard lock(alertTestMu_);
        alertTest_ = std::move(outcome);
    }
    w.Redirect(303, "/config?alert=tested#alerts");
}

}  // namespace sonarik::web
