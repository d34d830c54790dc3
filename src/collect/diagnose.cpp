// The connection test: every address that polling uses for a stream, asked
// through the raw exchange, and what each answered, as plain text. The admin
// password never appears in it, only whether one is set.
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "collect/collector.h"
#include "collect/icecast.h"
#include "collect/shoutcast.h"
#include "collect/text.h"

namespace sonarik {

namespace {

// One request of the report: title heads its section, path goes to rawGet with its query string
// included, and auth decides whether the stream's admin credentials go along.
struct Probe {
    std::string title;
    std::string path;
    bool auth;
};

// The order matters for Icecast: Diagnose builds its verdict from the first answer, so listclients
// has to stay at the head of the list.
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
    // Every type other than Icecast lands here, an unknown one too; v1 and v2 streams get the same
    // four requests, so the report shows which of them the server answers.
    int64_t sid = collect::serverID(s);
    return {
        {"SHOUTcast v2 admin viewxml (full)", fmt::format("/admin.cgi?sid={}&mode=viewxml", sid), true},
        {"SHOUTcast v2 listeners (page=3)", fmt::format("/admin.cgi?sid={}&mode=viewxml&page=3", sid), true},
        {"SHOUTcast v1 admin viewxml", "/admin.cgi?mode=viewxml", true},
        {"SHOUTcast v2 public stats", fmt::format("/stats?sid={}&json=1", sid), false},
    };
}

// Only ASCII letters of the body are folded, and needle is compared as given, so it must be in
// upper case already.
bool containsUpper(const std::string& body, std::string_view needle) {
    std::string upper = body;
    for (char& c : upper) c = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
    return upper.find(needle) != std::string::npos;
}

// The last line of an Icecast report: what a poll would make of the listener
// list's answer, in the operator's words (the SHOUTcast report has its PARSED
// OK lines for the same purpose).
std::string icecastVerdict(const Result<RawResponse>& listclients, const Stream& s) {
    if (!listclients) {
        return fmt::format("VERDICT: server unreachable ({}): check the host, the port and TLS\n",
                           listclients.error().message());
    }
    // rawGet hands over any status without judging it, so the refusals are sorted out here, before
    // the body is read as a listener list.
    const int status = listclients->status;
    if (status == 401 || status == 403) {
        return fmt::format("VERDICT: the server refused the admin user or password (listclients answered {})\n",
                           status);
    }
    if (status == 400 || status == 404) {
        return fmt::format("VERDICT: the server has no mount {} (listclients answered {}): check the mount\n",
                           collect::quote(s.Mount), status);
    }
    if (status != 200) {
        return fmt::format("VERDICT: listclients answered {}: check that this server is Icecast\n", status);
    }
    auto stats = collect::parseIceStats(listclients->body);
    if (!stats) return "VERDICT: the answer is no Icecast listener list: check the server type\n";
    // Choosing the source with the poll's own streamSource keeps the verdict in line with polling.
    // src points into stats. With no mount set the first source matches, so null then means the
    // list is empty; otherwise no source has exactly that mount.
    const collect::IceSource* src = collect::streamSource(*stats, s);
    if (src == nullptr && s.Mount.empty()) return "VERDICT: no source is connected to the server\n";
    if (src == nullptr) {
        return fmt::format("VERDICT: the server has no mount {}: check the mount\n", collect::quote(s.Mount));
    }
    // listenerCount falls back to the entries when the server's figure is 0: a count of 0 with 3
    // listener entries reports 3.
    return fmt::format("VERDICT: OK -> listeners={} on mount {}\n", collect::listenerCount(*src),
                       collect::quote(src->Mount));
}

}  // namespace

std::string Collector::Diagnose(const Context& ctx, const Stream& s) const {
    std::string out = fmt::format("Stream: {}   type={}   {}:{}   sid={}   mount={}\n", s.Name, s.Type, s.Host, s.Port,
                                  s.SID, collect::quote(s.Mount));
    out += fmt::format("admin_user={}   admin_pass set={}\n\n", s.AdminUser, !s.AdminPass.empty());

    // Two layers: an empty optional means no listclients request was made, while a held Result may
    // itself be a failure, which the verdict reports as unreachable.
    std::optional<Result<RawResponse>> listclients;
    for (const Probe& p : probesFor(s)) {
        out += fmt::format("== {} ==\nGET {}   (auth={})\n", p.title, p.path, p.auth);
        auto r = rawGet(ctx, p.path, p.auth, s);
        // Taken before the failure check below, so that a failed first request reaches the verdict
        // and a later probe cannot take its place.
        if (!listclients && s.Type == kIcecast) listclients = r;
        if (!r) {
            out += fmt::format("ERROR: {}\n\n", r.error().message());
            continue;
        }
        out += fmt::format("status={}   bytes={}\n", r->status, r->body.size());
        // The marker keeps other answers, such as JSON statistics or an error page, away from the
        // XML parser; a marked body that doesn't parse merely goes without the PARSED line.
        if (s.Type != kIcecast && containsUpper(r->body, "SHOUTCASTSERVER")) {
            if (auto sc = collect::parseScServer(r->body)) {
                out += fmt::format("PARSED OK -> listeners={} peak={} bitrate={} song={} listener_rows={}\n",
                                   sc->CurrentListeners, sc->PeakListeners, sc->BitRate, collect::quote(sc->SongTitle),
                                   sc->Listeners.size());
            }
        }
        out += fmt::format("body[:300]= {}\n\n", collect::snippet(r->body, 300));
    }
    if (listclients) out += icecastVerdict(*listclients, s);
    return out;
}

}  // namespace sonarik
