// Server: the one entry of every request to the web interface. It checks
// the Host (while LAN access is off) and the optional login of the
// configuration pages, then hands the request to the route table; it renders
// every HTML page (layout head, embedded style sheet, logo, version,
// navigation) and serves the logo.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/instant.h"
#include "store/store.h"
#include "web/access.h"
#include "web/http.h"
#include "web/router.h"
#include "web/template.h"

namespace sonarik::web {

// What the pages need to know of the geo database and its manager. The
// program entry adapts the real ones; a missing one counts as not loaded.
class GeoStatus {
public:
    virtual ~GeoStatus() = default;
    virtual bool Loaded() const = 0;
};

// The version text the pages show; "dev" until the program entry sets it.
void SetVersion(std::string_view version);
std::string Version();

class Server {
public:
    // Builds the route table. st (and geo, which may be null) must outlive the server.
    static std::unique_ptr<Server> New(Store& st, const GeoStatus* geo);

    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Access control, then the router. Never throws.
    void ServeHTTP(Response& w, Request& r);

    // Renders one page: the layout head followed by body, filled from data
    // (Nav, Refresh, RefreshSec and Ver for the layout). 500 with the error's
    // text when the template does not parse or fails while filling.
    void render(Response& w, std::string_view body, Map data) const;
    void serveLogo(Response& w, const Request& r) const;

    // The clock for "now" of the statistics period (default: the local wall clock); tests pin it.
    void SetClock(std::function<Instant()> clock) { clock_ = std::move(clock); }

private:
    Server(Store& st, const GeoStatus* geo) : st_(st), geo_(geo) {}
    void routes();
    bool geoLoaded() const { return geo_ && geo_->Loaded(); }

    // Live dashboard and real time (dashboard.cpp, listeners.cpp).
    void handleDashboard(Response& w, Request& r);
    void handleListeners(Response& w, Request& r);
    void exportListeners(Response& w, Request& r);
    // Statistics (sessions.cpp).
    void handleSessions(Response& w, Request& r);
    void exportSessions(Response& w, Request& r);

    Store& st_;
    const GeoStatus* geo_;
    Router mux_;
    LoginCache logins_;
    std::function<Instant()> clock_ = Instant::Now;
};

}  // namespace sonarik::web
