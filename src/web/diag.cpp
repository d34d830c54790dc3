// The connection test of one stream ("/diag"): what every address that
// polling uses answers, as the collector's plain-text report.
#include <chrono>

#include "collect/collector.h"
#include "web/assets.h"
#include "web/server.h"

namespace sonarik::web {

namespace {

constexpr auto kDiagnoseLimit = std::chrono::seconds(25);
constexpr auto kRequestLimit = std::chrono::milliseconds(12000);

}  // namespace

void Server::handleDiag(Response& w, Request& r) {
    const std::string id = r.Query("stream");
    auto [stream, found] = id.empty() ? std::pair<Stream, bool>{} : st_.StreamByID(id);
    if (!found) {
        w.Error(404, "404 page not found");
        return;
    }
    Context ctx;
    ctx.deadline = Context::Clock::now() + kDiagnoseLimit;
    // A collector of its own, set up like the poll loop's.
    const Collector collector(kRequestLimit, kCollectorUserAgent);
    std::string report = collector.Diagnose(ctx, stream);
    render(w, EmbeddedFile("templates/diag.html"),
           Map{{"Nav", "config"}, {"Name", stream.Name}, {"Report", std::move(report)}});
}

}  // namespace sonarik::web
