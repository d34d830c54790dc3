// Server: the one entry of every request to the web interface. It checks
// the Host (a name of this machine) and the optional login of the
// configuration pages (or of every page), then hands the request to the route table; it renders
// every HTML page (layout head, embedded style sheet, logo, version,
// navigation) and serves the logo.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analytics/indexer.h"
#include "base/instant.h"
#include "store/store.h"
#include "web/access.h"
#include "web/host_check.h"
#include "web/http.h"
#include "web/page_cache.h"
#include "web/prometheus.h"
#include "web/request_counts.h"
#include "web/router.h"
#include "web/template.h"

namespace sonarik::importer {
class Manager;
}

namespace sonarik::web {

// What the pages need of the geo database and its manager. The program entry
// adapts the real ones; a missing one counts as not loaded and not managed.
class GeoStatus {
public:
    virtual ~GeoStatus() = default;
    // The database has at least one range.
    virtual bool Loaded() const = 0;
    // Base name of the file the database came from; "" before the first load.
    virtual std::string Source() const = 0;
    // At least one range has a city.
    virtual bool HasCity() const = 0;
    // The manager keeps the database itself (false for the user's own CSV).
    virtual bool Managed() const = 0;
    // When the last download was put in place; the zero instant when never.
    virtual Instant UpdatedAt() const = 0;
    // Downloads and loads the database now from the address template; returns
    // when that has finished or failed.
    virtual Status UpdateNow(std::string_view urlTemplate) = 0;
    // The last download that failed: when and why (empty reason: none since start
    // or the last success).
    struct Failure {
        Instant At;
        std::string Reason;
    };
    virtual Failure LastFailure() const { return {}; }
    // When the update loop looks next whether a download is due; zero when unknown.
    virtual Instant NextRound() const { return {}; }
    // The number of ranges loaded (0 when none).
    virtual int64_t Ranges() const { return 0; }
    // When the loaded data was made (downloaded, or the user's file last
    // changed); zero when unknown.
    virtual Instant DataTime() const { return {}; }
};

// The version text the pages show; "dev" until the program entry sets it.
void SetVersion(std::string_view version);
std::string Version();

// Answers one embedded flag image, cached by browsers for long.
void serveFlag(Response& w, std::string_view png);

class Server {
public:
    // Builds the route table and the import manager bound to st. st (and geo,
    // which may be null) must outlive the server.
    static std::unique_ptr<Server> New(Store& st, GeoStatus* geo);

    // Stops a running import at its next row and waits for it.
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Access control, then the router; the answer is counted for the
    // metrics. Never throws.
    void ServeHTTP(Response& w, Request& r);

    // Whether the listening socket is bound to loopback addresses alone (the
    // default until the HTTP server says otherwise): then only loopback names
    // pass as Host; else the names and addresses of this machine and the
    // "Other host names" of the settings.
    void SetLoopbackOnly(bool only) { loopbackOnly_ = only; }

    // Renders one page: the layout head followed by body, filled from data
    // (Nav, Refresh, RefreshSec and Ver for the layout). 500 with the error's
    // text when the template does not parse or fails while filling.
    void render(Response& w, std::string_view body, Map data) const;
    void serveLogo(Response& w, const Request& r) const;

    // The import manager behind the import page; tests watch an import through it.
    importer::Manager& Importer() { return *imp_; }

    // The clock for "now" of the statistics period, the backup's file name and the
    // import (default: the local wall clock); tests pin it before any request.
    void SetClock(std::function<Instant()> clock) { clock_ = std::move(clock); }

    // The day index the statistics read through, with its background builder
    // (default: one of the server's own, built on demand only); it must
    // outlive the server.
    void SetIndexer(analytics::Indexer& indexer) { indexer_ = &indexer; }

    // The options that start at login passes to the program (default: none);
    // the program entry sets those it was started with.
    void SetStartArguments(std::vector<std::string> args) { startArgs_ = std::move(args); }

private:
    Server(Store& st, GeoStatus* geo);
    void routes();
    void addFlagRoutes();
    bool geoLoaded() const { return geo_ && geo_->Loaded(); }
    // The login of a guarded request: true when it passes; else the 401 (or
    // the 429 of a throttled address) is in w.
    bool admitted(Response& w, const Request& r, const Settings& settings);
    // Access control, then the router.
    void serve(Response& w, Request& r);
    // A Host that names another site (DNS rebinding): the 403 is in w.
    bool foreignHost(Response& w, const Request& r, const Settings& settings);
    // The route an answer is counted under: the route table's path, one name
    // for all flags, "other" for paths no route names.
    std::string_view countedRoute(const Request& r) const;
    // The API token of a request to /api/ or /metrics while one is set: true
    // when it is right; else the 401 (or 429) is in w.
    bool tokenAdmitted(Response& w, const Request& r, const Settings& settings);
    // Offered credentials judged under the throttle of wrong ones (logins and
    // tokens count alike); while the address waits, passes is not asked and
    // the 429 is in w.
    enum class Judged { kPassed, kWrong, kWaiting };
    Judged throttled(Response& w, const Request& r, std::string_view what, const std::function<bool()>& passes);

    // Live dashboard and real time (dashboard.cpp, listeners.cpp), served
    // from livePages_ and rendered when the store has changed.
    void handleDashboard(Response& w, Request& r);
    // The keys of the live pages in livePages_.
    static std::string dashboardKey(bool geo);
    static std::string listenersKey(const Request& r);
    // Returns when the page stops being current (a card turns stale).
    PageCache::Until renderDashboard(Response& w, bool geo, const Instant& now);
    void handleListeners(Response& w, Request& r);
    void renderListeners(Response& w, const std::string& sort, const std::string& stream);
    void exportListeners(Response& w, Request& r);
    // Statistics (sessions.cpp).
    void handleSessions(Response& w, Request& r);
    void exportSessions(Response& w, Request& r);
    // The reports page (reports.cpp).
    void handleReports(Response& w, Request& r);
    // The exports of the reports (report_exports.cpp) and their figures in the API (api_report.cpp).
    void exportReport(Response& w, Request& r);
    void exportListenerLog(Response& w, Request& r);
    void apiReport(Response& w, Request& r);
    // The plays of the statistics period (plays_export.cpp).
    void exportPlays(Response& w, Request& r);
    // The JSON API (api.cpp, api_sessions.cpp).
    void apiLive(Response& w, Request& r);
    void apiStreams(Response& w, Request& r);
    void apiStats(Response& w, Request& r);
    void apiSessions(Response& w, Request& r);
    void apiPlays(Response& w, Request& r);  // api_plays.cpp
    void apiDocument(Response& w, Request& r);
    // Configuration page and its forms (config.cpp, config_forms.cpp).
    void handleConfig(Response& w, Request& r);
    void postStationEdit(Response& w, Request& r);
    void postStreamSave(Response& w, Request& r);
    void postStreamDelete(Response& w, Request& r);
    void postSettings(Response& w, Request& r);
    void postNetwork(Response& w, Request& r);
    void postPassword(Response& w, Request& r);
    void postGeoUpdate(Response& w, Request& r);
    void postAlertTest(Response& w, Request& r);
    // Privacy settings (config_privacy.cpp).
    void postRetention(Response& w, Request& r);
    void postAddresses(Response& w, Request& r);
    // The API token: made and shown once, or removed (config_token.cpp).
    void postAPIToken(Response& w, Request& r);
    void postAPITokenRemove(Response& w, Request& r);
    // Run at login (service.cpp).
    void postServiceInstall(Response& w, Request& r);
    void postServiceUninstall(Response& w, Request& r);
    // Maintenance pages (maintenance_clean.cpp, maintenance_backup.cpp, maintenance_upload.cpp).
    void handleClean(Response& w, Request& r);
    void postClean(Response& w, Request& r);
    void handleBackup(Response& w, Request& r);
    void exportBackup(Response& w, Request& r);
    void postRestore(Response& w, Request& r);
    // The same restore from an archive uploaded with the form (maintenance_upload.cpp).
    void postRestoreUpload(Response& w, Request& r);
    // Prometheus metrics (metrics.cpp).
    void handleMetrics(Response& w, Request& r);
    void writeGeoMetrics(PrometheusText& out, const Instant& now) const;
    // Forgetting one listener address (maintenance_forget.cpp).
    void handleForget(Response& w, Request& r);
    void postForget(Response& w, Request& r);
    // Connection test (diag.cpp) and the import of an older installation (import.cpp).
    void handleDiag(Response& w, Request& r);
    void handleImport(Response& w, Request& r);
    void postImportStart(Response& w, Request& r);
    // The stream that receives imported history, made on the first import: its ID and name.
    std::pair<std::string, std::string> importedHistoryStream();

    Store& st_;
    GeoStatus* geo_;
    std::unique_ptr<analytics::Indexer> ownIndexer_;
    analytics::Indexer* indexer_;
    Router mux_;
    LoginCache logins_;
    LoginThrottle throttle_;
    std::atomic<bool> loopbackOnly_{true};
    HostCheck hosts_;
    std::function<Instant()> clock_ = Instant::Now;
    PageCache livePages_;
    RequestCounts requests_;
    std::vector<std::string> startArgs_;
    // The last "Send test alert": delivered, and the status or the error.
    struct AlertTestOutcome {
        bool delivered = false;
        std::string text;
    };
    static constexpr std::chrono::seconds kAlertTestLimit{10};
    std::mutex alertTestMu_;
    AlertTestOutcome alertTest_;
    // Serialises the start of imports, so that two first imports at once
    // cannot each make an "Imported history" stream.
    std::mutex importStartMu_;
    std::unique_ptr<importer::Manager> imp_;  // last: stopped before the rest goes away
};

}  // namespace sonarik::web
