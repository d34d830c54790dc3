// The connection test of one stream ("/diag"): what every address that
// polling uses answers, as the collector's plain-text report. While listener
// addresses are kept reduced, the report shows none in full either.
#include <chrono>

#include "base/ip_address.h"
#include "base/text.h"
#include "collect/collector.h"
#include "web/assets.h"
#include "web/server.h"

namespace sonarik::web {

namespace {

constexpr auto kDiagnoseLimit = std::chrono::seconds(25);
constexpr auto kRequestLimit = std::chrono::milliseconds(12000);

bool addressChar(char c) { return c == ':' || c == '.' || HexValue(c) >= 0; }

// The text with every address in it as mode keeps listener addresses: its
// network when truncated, a placeholder when hashed (the day key is the
// store's, and a hash says nothing to the reader anyway). The stream's own
// host stays, and so does an address with a port.
std::string reduceAddresses(std::string_view text, std::string_view mode, std::string_view host) {
    if (mode == kAddressesFull) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        size_t end = i;
        while (end < text.size() && addressChar(text[end])) ++end;
        if (end == i) {
            out += text[i++];
            continue;
        }
        const std::string_view run = text.substr(i, end - i);
        const auto truncated = run == host ? std::nullopt : TruncateAddress(run);
        if (!truncated) out += run;
        else out += mode == kAddressesTruncated ? *truncated : "[listener address]";
        i = end;
    }
    return out;
}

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
    std::string report =
        reduceAddresses(collector.Diagnose(ctx, stream), st_.GetSettings().ListenerAddresses, stream.Host);
    render(w, EmbeddedFile("templates/diag.html"),
           Map{{"Nav", "config"}, {"Name", stream.Name}, {"Report", std::move(report)}});
}

}  // namespace sonarik::web
