// The connection test: every address that polling uses for a stream, asked
// through the raw exchange, and what each answered, as plain text. The admin
// password never appears in it, only whether one is set.
#include <string>
#include <vector>

#include <fmt/format.h>

#include "collect/collector.h"
#include "collect/internal.h"

namespace sonarik {

namespace {

struct Probe {
    std::string title;
    std::string path;
    bool auth;
};

std::vector<Probe> probesFor(const Stream& s) {
    if (s.Type == kIcecast) {
        std::string listclients = "/admin/listclients";
        if (!s.Mount.empty()) listclients += "?mount=" + s.Mount;
        return {
            {"Icecast admin listclients", listclients, true},
            {"Icecast admin stats (peak/bitrate)", "/admin/stats", true},
            {"Icecast status-json", "/status-json.xsl", false},
        };
    }
    int64_t sid = collect::serverID(s);
    return {
        {"SHOUTcast v2 admin viewxml (full)", fmt::format("/admin.cgi?sid={}&mode=viewxml", sid), true},
        {"SHOUTcast v2 listeners (page=3)", fmt::format("/admin.cgi?sid={}&mode=viewxml&page=3", sid), true},
        {"SHOUTcast v1 admin viewxml", "/admin.cgi?mode=viewxml", true},
        {"SHOUTcast v2 public stats", fmt::format("/stats?sid={}&json=1", sid), false},
    };
}

bool containsUpper(const std::string& body, std::string_view needle) {
    std::string upper = body;
    for (char& c : upper) c = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
    return upper.find(needle) != std::string::npos;
}

}  // namespace

std::string Collector::Diagnose(const Context& ctx, const Stream& s) const {
    std::string out = fmt::format("Stream: {}   type={}   {}:{}   sid={}   mount={}\n", s.Name, s.Type, s.Host, s.Port,
                                  s.SID, collect::quote(s.Mount));
    out += fmt::format("admin_user={}   admin_pass set={}\n\n", s.AdminUser, !s.AdminPass.empty());

    for (const Probe& p : probesFor(s)) {
        out += fmt::format("== {} ==\nGET {}   (auth={})\n", p.title, p.path, p.auth);
        auto r = rawGet(ctx, p.path, p.auth, s);
        if (!r) {
            out += fmt::format("ERROR: {}\n\n", r.error().message());
            continue;
        }
        out += fmt::format("status={}   bytes={}\n", r->status, r->body.size());
        if (s.Type != kIcecast && containsUpper(r->body, "SHOUTCASTSERVER")) {
            if (auto sc = collect::parseScServer(r->body)) {
                out += fmt::format("PARSED OK -> listeners={} peak={} bitrate={} song={} listener_rows={}\n",
                                   sc->CurrentListeners, sc->PeakListeners, sc->BitRate, collect::quote(sc->SongTitle),
                                   sc->Listeners.size());
            }
        }
        out += fmt::format("body[:300]= {}\n\n", collect::snippet(r->body, 300));
    }
    return out;
}

}  // namespace sonarik
