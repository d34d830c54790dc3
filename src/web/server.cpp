// The server object: construction with its route table, and the access
// control that every request passes before routing (Host, login, throttle).
#include "web/server.h"

#include "base/log.h"
#include "importer/manager.h"
#include "web/api_answer.h"
#include "web/api_token.h"
#include "web/assets.h"
#include "web/funcs.h"
#include "web/safety_headers.h"

namespace sonarik::web {

// The manager gets a function that reads clock_ at each call, not a copy of the clock, so a clock
// replaced later counts there too. That function, the observer below and the route handlers all
// hold this, so the object must stay at its address.
Server::Server(Store& st, GeoStatus* geo)
    : st_(st),
      geo_(geo),
      ownIndexer_(std::make_unique<analytics::Indexer>(st)),
      indexer_(ownIndexer_.get()),
      imp_(std::make_unique<importer::Manager>(st, [this] { return clock_(); })) {
    // Imported days are indexed in the background rather than by the first page that needs them.
    imp_->SetObserver([this](const importer::ImportStatus& s) {
        // Statuses of an import still running are ignored; only a finished one wakes the indexer.
        if (s.Done) indexer_->Wake();
    });
}

// Defined here, where importer/manager.h is included, because a unique_ptr can only delete a
// complete type.
Server::~Server() = default;

// The constructor leaves the route table empty, so a server has to be made through here: without
// routes() the router would answer every clean path with 404.
std::unique_ptr<Server> Server::New(Store& st, GeoStatus* geo) {
    std::unique_ptr<Server> s(new Server(st, geo));
    s->routes();
    return s;
}

// Exact paths. Pages and downloads answer any method; the actions of the
// configuration pages (Router::Action) answer POST from this site only.
void Server::routes() {
    // Turns a member function into a router handler bound to this server.
    auto page = [this](void (Server::*h)(Response&, Request&)) {
        return [this, h](Response& w, Request& r) { (this->*h)(w, r); };
    };
    // The same for the API, but the handler runs only when ReadOnlyRequest lets the request
    // through. Nothing is written here when it does not.
    auto api = [this](void (Server::*h)(Response&, Request&)) {
        return [this, h](Response& w, Request& r) {
            if (ReadOnlyRequest(w, r)) (this->*h)(w, r);
        };
    };
    // serveLogo is const and takes a const Request, so its pointer does not fit the page helper
    // and it needs a lambda of its own.
    mux_.Page("/logo.png", [this](Response& w, Request& r) { serveLogo(w, r); });
    addFlagRoutes();
    mux_.Page("/", page(&Server::handleDashboard));
    // Unknown paths reach the same handler as "/". Both registrations matter: the exact one lets
    // countedRoute count "/" by name, while fallback paths count as "other".
    mux_.Fallback(page(&Server::handleDashboard));
    mux_.Page("/listeners", page(&Server::handleListeners));
    mux_.Page("/export/listeners.csv", page(&Server::exportListeners));
    mux_.Page("/sessions", page(&Server::handleSessions));
    mux_.Page("/export/sessions.csv", page(&Server::exportSessions));
    mux_.Page("/reports", page(&Server::handleReports));
    mux_.Page("/export/report.csv", page(&Server::exportReport));
    mux_.Page("/export/listener-log.csv", page(&Server::exportListenerLog));
    mux_.Page("/export/plays.csv", page(&Server::exportPlays));
    mux_.Page("/config", page(&Server::handleConfig));
    mux_.Action("/config/station/edit", page(&Server::postStationEdit));
    mux_.Action("/config/stream/save", page(&Server::postStreamSave));
    mux_.Action("/config/stream/delete", page(&Server::postStreamDelete));
    mux_.Action("/config/settings", page(&Server::postSettings));
    mux_.Action("/config/password", page(&Server::postPassword));
    mux_.Action("/config/network", page(&Server::postNetwork));
    mux_.Action("/config/geo/update", page(&Server::postGeoUpdate));
    mux_.Action("/config/alerts/test", page(&Server::postAlertTest));
    mux_.Action("/config/retention", page(&Server::postRetention));
    mux_.Action("/config/addresses", page(&Server::postAddresses));
    mux_.Action("/config/service/install", page(&Server::postServiceInstall));
    mux_.Action("/config/service/uninstall", page(&Server::postServiceUninstall));
    mux_.Page("/config/clean", page(&Server::handleClean));
    mux_.Action("/config/clean/run", page(&Server::postClean));
    mux_.Page("/config/backup", page(&Server::handleBackup));
    mux_.Page("/config/backup/export", page(&Server::exportBackup));
    mux_.Action("/config/backup/restore", page(&Server::postRestore));
    mux_.Action("/config/backup/upload", page(&Server::postRestoreUpload));
    mux_.Page("/config/import", page(&Server::handleImport));
    mux_.Page("/config/forget", page(&Server::handleForget));
    mux_.Action("/config/forget/run", page(&Server::postForget));
    mux_.Action("/config/import/start", page(&Server::postImportStart));
    mux_.Page("/diag", page(&Server::handleDiag));
    mux_.Page("/metrics", page(&Server::handleMetrics));
    mux_.Action("/config/api-token", page(&Server::postAPIToken));
    mux_.Action("/config/api-token/remove", page(&Server::postAPITokenRemove));
    mux_.Page("/api/v1/live", api(&Server::apiLive));
    mux_.Page("/api/v1/streams", api(&Server::apiStreams));
    mux_.Page("/api/v1/stats", api(&Server::apiStats));
    mux_.Page("/api/v1/sessions", api(&Server::apiSessions));
    mux_.Page("/api/v1/report", api(&Server::apiReport));
    mux_.Page("/api/v1/plays", api(&Server::apiPlays));
    mux_.Page("/api/v1/openapi.json", api(&Server::apiDocument));
    // The router tries prefixes before the fallback, so an unknown path below "/api/" gets a JSON
    // 404 instead of reaching the dashboard handler.
    mux_.Under("/api/", [](Response& w, Request&) { JSONError(w, 404, "no such API route"); });
}

// One exact route per flag the program holds; any other code reaches the
// fallback and its 404.
void Server::addFlagRoutes() {
    // Tries all 676 names from "aa.png" to "zz.png" and keeps those for which there is an image.
    for (char a = 'a'; a <= 'z'; ++a) {
        for (char b = 'a'; b <= 'z'; ++b) {
            const std::string file{a, b, '.', 'p', 'n', 'g'};
            std::string_view png = EmbeddedFlag(file);
            if (png.empty()) continue;
            // The handler captures the view, not the bytes, so the embedded image must live as
            // long as the router.
            mux_.Page(std::string(kFlagPath) + file, [png](Response& w, Request&) { serveFlag(w, png); });
        }
    }
}

namespace {

// Machines read JSON errors; browsers, plain text.
void refuse(Response& w, const Request& r, int status, std::string_view text) {
    if (MachinePath(r.path)) JSONError(w, status, text);
    else w.Error(status, text);
}

// A page that asks for the login, when one is set.
bool loginNeeded(std::string_view path, const Settings& settings) {
    // Protected paths ask for the login whenever one is set. The others do so only with
    // ProtectAllPages on, and even then not those that OpenUnderLogin names. Without a user name
    // no login is set and nothing is guarded.
    const bool guarded = Protected(path) || (settings.ProtectAllPages && !OpenUnderLogin(path));
    return guarded && !settings.DashboardUser.empty();
}

}  // namespace

void Server::ServeHTTP(Response& w, Request& r) {
    // Worked out before serving and copied, because countedRoute may return a view into r.path and
    // the handlers get the request as changeable. The status is read afterwards, so refusals are
    // counted too.
    const std::string route(countedRoute(r));
    serve(w, r);
    requests_.Add(route, w.status);
}

std::string_view Server::countedRoute(const Request& r) const {
    // Keeps the set of counted names bounded: a path without an exact route, such as "/api/nope",
    // counts as "other", and all flags share one counter.
    if (!mux_.Has(r.path)) return "other";
    if (r.path.starts_with(kFlagPath)) return kFlagPath;
    return r.path;
}

// Returns true when the request was refused; the answer is then already written and the caller
// must stop.
bool Server::foreignHost(Response& w, const Request& r, const Settings& settings) {
    const std::string host = r.Header("Host");
    // Without a Host there is no name to judge, and browsers always send one.
    if (host.empty()) return false;
    // A page on another site may point a name of its own at this address;
    // while only this machine can connect, only its loopback names pass.
    if (loopbackOnly_) {
        if (LoopbackHost(host)) return false;
        refuse(w, r, 403, "forbidden");
        return true;
    }
    // Names from the settings count beside the machine's own, so a name added there is accepted
    // from the next request on.
    if (hosts_.NamesThisMachine(host, settings.OtherHostNames)) return false;
    refuse(w, r, 403,
           "forbidden: \"" + std::string(HostWithoutPort(host)) +
               "\" is not a name of this machine. If it is one (a DNS name, or the name a reverse proxy "
               "forwards), add it under Other host names in Network access on the configuration page, "
               "opened at this machine's address.");
    return true;
}

void Server::serve(Response& w, Request& r) {
    // Set first so that refusals carry these headers as well; render later replaces the content
    // policy for pages.
    SetSafetyHeaders(w);
    // One copy of the settings serves all the checks below, so a change saved meanwhile cannot mix
    // old and new values within a request.
    const Settings settings = st_.GetSettings();
    // Comes before the login, so a request under a foreign name never gets to try a password or a
    // token.
    if (foreignHost(w, r, settings)) return;
    // Once a token is set, it alone opens the machine routes, whatever the login.
    if (MachinePath(r.path) && !settings.APITokenHash.empty()) {
        // This branch always returns, so with a token set the login is not asked for on machine
        // routes. Without a token they fall through to the login rule like any page.
        if (tokenAdmitted(w, r, settings)) mux_.Dispatch(w, r);
        return;
    }
    // admitted runs only when a login is needed, and writes the answer itself when it returns
    // false.
    if (loginNeeded(r.path, settings) && !admitted(w, r, settings)) return;
    mux_.Dispatch(w, r);
}

// Runs one credential check under the throttle. On kWaiting the 429 is already written; on kWrong
// nothing is, and the caller has to answer.
Server::Judged Server::throttled(Response& w, const Request& r, std::string_view what,
                                 const std::function<bool()>& passes) {
    const auto now = LoginThrottle::Clock::now();
    int64_t wait = throttle_.RetryAfter(r.remoteAddr, now);
    // While the address has to wait, passes is not called at all, so even the right password is
    // refused until the time is up.
    if (wait == 0) {
        if (passes()) return Judged::kPassed;
        // Failed records the attempt and returns the new wait. Zero means another try is allowed
        // and ends in kWrong; 30, say, turns this same attempt into a 429 with "Retry-After: 30".
        wait = throttle_.Failed(r.remoteAddr, now);
        Logf("web: wrong {} from {}", what, r.remoteAddr);
    }
    if (wait == 0) return Judged::kWrong;
    Logf("web: {} from {} refused for {} s after repeated wrong logins", what, r.remoteAddr, wait);
    w.SetHeader("Retry-After", std::to_string(wait));
    refuse(w, r, 429, "too many wrong logins; try again later");
    return Judged::kWaiting;
}

bool Server::admitted(Response& w, const Request& r, const Settings& settings) {
    // A request without credentials skips the throttle, so the browser's first visit, before it
    // asks for the login, does not count as a failure.
    if (auto offered = ParseBasicAuth(r)) {
        switch (throttled(w, r, "login", [&] { return logins_.Passes(settings, *offered); })) {
            case Judged::kPassed:
                throttle_.Succeeded(r.remoteAddr);
                return true;
            case Judged::kWaiting:
                return false;
            case Judged::kWrong:
                // A wrong login gets the same 401 and challenge as a missing one, which makes the
                // browser ask again.
                break;
        }
    }
    w.SetHeader("WWW-Authenticate", std::string("Basic realm=\"") + kRealm + "\"");
    refuse(w, r, 401, "unauthorized");
    return false;
}

// Uses the same throttle as the login, kept by address, so wrong tokens and wrong passwords from
// one address add up. Only machine paths come here, hence JSON errors without going through
// refuse.
bool Server::tokenAdmitted(Response& w, const Request& r, const Settings& settings) {
    if (auto offered = ParseBearerToken(r)) {
        switch (throttled(w, r, "API token", [&] { return APITokenMatches(settings.APITokenHash, *offered); })) {
            case Judged::kPassed:
                // Unlike a right login, a right token does not forgive the
                // address: else its holder could interleave it with password guesses.
                return true;
            case Judged::kWaiting:
                return false;
            case Judged::kWrong:
                // The error code goes only to a client that did offer a token; one that sent none
                // gets the plain challenge below.
                w.SetHeader("WWW-Authenticate", "Bearer realm=\"Sonarik\", error=\"invalid_token\"");
                JSONError(w, 401, "wrong API token");
                return false;
        }
    }
    w.SetHeader("WWW-Authenticate", "Bearer realm=\"Sonarik\"");
    JSONError(w, 401, "an API token is required: Authorization: Bearer <token>");
    return false;
}

}  // namespace sonarik::web
