// SHOUTcast v2 and v1 polling over the hand-made exchange: the admin page in
// XML gives counts, title and the listeners (asking once more for the
// listener page when the first answer has none); when the admin page is
// refused, the public statistics give the counts and the title alone.
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <simdjson.h>

#include "collect/fetch.h"
#include "collect/shoutcast.h"
#include "collect/text.h"
#include "base/text.h"
#include "base/utf8.h"
#include "collect/json_reader.h"
#include "collect/xml_reader.h"

namespace sonarik::collect {

namespace {

// A numeric member of the public statistics. SHOUTcast 2 sends some of them
// as text ("bitrate":"128"), so a text holding a decimal integer counts too;
// empty text reads as 0. null leaves the value as it was.
Status readCount(simdjson::dom::element v, std::string_view name, int64_t& out) {
    // Testing null before the type lets a member a server sends as null pass as if it were absent,
    // so the caller's default stays; further down it would be refused as not an integer.
    if (v.is_null()) return Ok();
    if (v.type() == simdjson::dom::element_type::INT64) {
        out = v.get_int64().value_unsafe();
        return Ok();
    }
    std::string_view text;
    // A fraction such as 128.5 is neither INT64 nor text, so it falls through to the last Fail.
    // Text is trimmed first: " 128 " reads as 128, while "128k" fails and is quoted in the message
    // untrimmed.
    if (v.get_string().get(text) == simdjson::SUCCESS) {
        std::string_view t = TrimSpace(text);
        if (t.empty()) {
            out = 0;
            return Ok();
        }
        if (parseInt64(t, out)) return Ok();
        return Fail("json: \"{}\" is {}, not an integer", name, quote(text));
    }
    return Fail("json: \"{}\" is not an integer", name);
}

// Cuts s at the first n - 1 separators and leaves the rest whole, so later separators stay in the
// last part: "a,b,c" with n = 2 gives "a" and "b,c". There is at least one part, even for empty
// text. The parts are views into s, which must outlive them.
std::vector<std::string_view> splitN(std::string_view s, char sep, size_t n) {
    std::vector<std::string_view> parts;
    while (parts.size() + 1 < n) {
        size_t at = s.find(sep);
        if (at == std::string_view::npos) break;
        parts.push_back(s.substr(0, at));
        s.remove_prefix(at + 1);
    }
    parts.push_back(s);
    return parts;
}

}  // namespace

// Walks the elements below the root and matches them by name. The root's own name is not checked,
// unknown elements are skipped and missing ones keep the defaults of ScServerXML. The first number
// that does not read ends the whole decoding through TRY. The nodes belong to doc, so it has to
// live until the loop is done.
Result<ScServerXML> parseScServer(std::string_view body) {
    xml::DocPtr doc = TRY(xml::parseServerXML(body));
    ScServerXML out;
    SONARIK_FOR_ELEMENTS(node, xmlDocGetRootElement(doc.get())) {
        if (xml::is(node, "currentlisteners")) {
            out.CurrentListeners = TRY(xml::integer(node));
        } else if (xml::is(node, "peaklisteners")) {
            out.PeakListeners = TRY(xml::integer(node));
        } else if (xml::is(node, "streamstatus")) {
            out.StreamStatus = TRY(xml::integer(node));
        } else if (xml::is(node, "bitrate")) {
            out.BitRate = TRY(xml::integer(node));
        } else if (xml::is(node, "songtitle")) {
            out.SongTitle = xml::text(node);
        } else if (xml::is(node, "listeners")) {
            // Rows keep the order of the page, which pollShoutcast relies on when it builds keys
            // from the row index. An unreadable connecttime in one row fails the page, not just
            // that row.
            SONARIK_FOR_ELEMENTS(row, node) {
                if (!xml::is(row, "listener")) continue;
                ScListenerRow r;
                SONARIK_FOR_ELEMENTS(field, row) {
                    if (xml::is(field, "hostname")) r.Hostname = xml::text(field);
                    else if (xml::is(field, "useragent")) r.UserAgent = xml::text(field);
                    else if (xml::is(field, "connecttime")) r.ConnectTime = TRY(xml::integer(field));
                    else if (xml::is(field, "uid")) r.UID = xml::text(field);
                    else if (xml::is(field, "xff")) r.XFF = xml::text(field);
                }
                out.Listeners.push_back(std::move(r));
            }
        }
    }
    return out;
}

Result<ScPublicStats> parseScPublicStats(std::string_view body) {
    // root and everything reached from it point into the parser's document, so the parser must
    // stay alive until the last field is copied into out.
    simdjson::dom::parser parser;
    simdjson::dom::element root = TRY(json::parseServerJSON(parser, body));
    ScPublicStats out;
    if (root.is_null()) return out;
    simdjson::dom::object obj;
    // get returns an error code, so a nonzero result means the answer is an array or a plain
    // value.
    if (root.get_object().get(obj)) return Fail("json: the answer is not an object");
    for (auto field : obj) {
        std::string_view k = field.key;
        // Keys match in any letter case, but messages name the member in lower case. If a key
        // comes twice, the later value that is not null wins.
        if (EqualFold(k, "streamstatus")) {
            TRY(readCount(field.value, "streamstatus", out.StreamStatus));
        } else if (EqualFold(k, "currentlisteners")) {
            TRY(readCount(field.value, "currentlisteners", out.CurrentListeners));
        } else if (EqualFold(k, "peaklisteners")) {
            TRY(readCount(field.value, "peaklisteners", out.PeakListeners));
        } else if (EqualFold(k, "bitrate")) {
            TRY(readCount(field.value, "bitrate", out.Bitrate));
        } else if (EqualFold(k, "songtitle")) {
            if (field.value.is_null()) continue;
            std::string_view t;
            if (field.value.get_string().get(t)) return Fail("json: \"songtitle\" is not text");
            // The JSON reader undoes JSON escapes only, so a title sent as "Tom &amp; Ann" still
            // holds the reference here and becomes "Tom & Ann".
            out.SongTitle = decodeCharRefs(t);
        }
    }
    return out;
}

int64_t serverID(const Stream& s) { return s.SID == 0 ? 1 : s.SID; }

// Takes the first entry of a comma-separated list: "a, b" gives "a". An empty first entry, as in
// ", b", gives the fallback rather than moving on to "b".
std::string clientIP(std::string_view xff, std::string_view fallback) {
    std::string_view x = TrimSpace(xff);
    if (x.empty()) return std::string(fallback);
    std::string_view first = TrimSpace(x.substr(0, x.find(',')));
    return first.empty() ? std::string(fallback) : std::string(first);
}

// Fetches and decodes completely before it touches sample, so every failure return leaves sample
// as it came in. Version 2 reads JSON; any other version takes the comma-separated page.
Status shoutcastPublic(const Collector& c, const Context& ctx, Sample& sample, int version, const Stream& s) {
    if (version == 2) {
        RawResponse r = TRY(c.rawGet(ctx, fmt::format("/stats?sid={}&json=1", serverID(s)), false, s));
        if (r.status >= 400) return Fail("stats HTTP {}", r.status);
        ScPublicStats st = TRY(parseScPublicStats(r.body));
        sample.Online = true;
        sample.Listeners = st.CurrentListeners;
        sample.Peak = st.PeakListeners;
        sample.Bitrate = st.Bitrate;
        sample.Song = st.SongTitle;
        return Ok();
    }
    RawResponse r = TRY(c.rawGet(ctx, "/7.html", false, s));
    if (r.status >= 400) return Fail("7.html HTTP {}", r.status);
    // This page goes through neither the JSON nor the XML reader, so nothing later would repair
    // its bytes before the title reaches the sample.
    RepairUTF8(r.body, LineBreaks::Keep);
    std::string text = stripTags(r.body);
    // The title comes last and may hold commas itself, hence the limit of seven parts.
    // "12,1,40,100,10,128,Artist, Title" gives 12 listeners, peak 40, bitrate 128 and the song
    // "Artist, Title". The parts point into text, which must stay unchanged while they are read.
    std::vector<std::string_view> parts = splitN(text, ',', 7);
    if (parts.size() < 7) return Fail("unexpected 7.html payload");
    sample.Online = true;
    // Unlike the JSON members, a number that does not read here counts as 0 and does not fail the
    // poll.
    sample.Listeners = atoi(parts[0]);
    sample.Peak = atoi(parts[2]);
    sample.Bitrate = atoi(parts[5]);
    sample.Song = std::string(TrimSpace(parts[6]));
    return Ok();
}

// Tries the admin page first, and falls back to shoutcastPublic only when the request fails or its
// status is 400 or more. Listeners are appended, never cleared, so the caller passes the vector in
// the state it wants extended. listed is set only on the paths that return Ok.
Status pollShoutcast(const Collector& c, const Context& ctx, Sample& sample, std::vector<Listener>& listeners,
                     bool& listed, int version, const Stream& s) {
    std::string adminPath = version == 2 ? fmt::format("/admin.cgi?sid={}&mode=viewxml", serverID(s))
                                         : std::string("/admin.cgi?mode=viewxml");
    auto admin = c.rawGet(ctx, adminPath, true, s, Answer::ListenerList);
    // An oversized list is reported as such at once; falling back to the public statistics would
    // hide it behind a successful poll without listeners.
    if (!admin && isListTooLarge(admin.error())) return std::unexpected(admin.error());
    if (!admin || admin->status >= 400) {
        // The public statistics stand in; their own failure is not the news.
        Sample pub = sample;
        if (shoutcastPublic(c, ctx, pub, version, s)) {
            sample = pub;
            listed = false;
            return Ok();
        }
        // Both sources failed, so the admin page's error is the one returned: the transport error
        // if there was no answer, else its status.
        if (!admin) return std::unexpected(admin.error());
        return Fail("admin HTTP {} (check admin password / SID)", admin->status);
    }

    auto parsed = parseScServer(admin->body);
    // A page that arrived but does not decode fails the poll; the public statistics are not tried
    // for it.
    if (!parsed) return Wrapped("parse viewxml", parsed.error());
    const ScServerXML& sc = *parsed;
    sample.Online = true;
    sample.Listeners = sc.CurrentListeners;
    sample.Peak = sc.PeakListeners;
    sample.Bitrate = sc.BitRate;
    sample.Song = std::string(TrimSpace(sc.SongTitle));

    std::vector<ScListenerRow> rows = sc.Listeners;
    // With a count of 0 an empty list is already complete and costs no second request. With a
    // count of 5 and no rows the listener page is asked for, and if that yields none either,
    // listed ends up false.
    if (rows.empty() && sc.CurrentListeners > 0) {
        // Some servers list the listeners only on their own page.
        auto page = c.rawGet(ctx, fmt::format("/admin.cgi?sid={}&mode=viewxml&page=3", serverID(s)), true, s,
                             Answer::ListenerList);
        // Only an oversized list is fatal here. Any other failure of this second request leaves
        // rows empty and keeps the counts already taken from the first page.
        if (!page && isListTooLarge(page.error())) return std::unexpected(page.error());
        if (page) {
            // Just the rows are taken over; the counts and title of this second page are ignored.
            if (auto more = parseScServer(page->body)) rows = std::move(more->Listeners);
        }
    }
    // Counted listeners without rows: the listener page failed, or named nobody.
    listed = !rows.empty() || sc.CurrentListeners <= 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        const ScListenerRow& r = rows[i];
        Listener l;
        // Without a UID the row index is added to the hostname, so two listeners behind the same
        // host get different keys, "h:0" and "h:1". Such a key follows the row's position and can
        // change when the list shifts between polls.
        l.Key = s.ID + "|sc|" + (!r.UID.empty() ? r.UID : fmt::format("{}:{}", r.Hostname, i));
        // A forwarded address wins over the hostname, which may be that of a proxy in front of the
        // server.
        l.IP = clientIP(r.XFF, r.Hostname);
        l.Agent = r.UserAgent;
        l.Connected = r.ConnectTime;
        listeners.push_back(std::move(l));
    }
    // Corrects a count of 0 that the rows contradict: three rows make it 3. A nonzero count stands
    // even if the number of rows differs.
    if (sample.Listeners == 0 && !rows.empty()) sample.Listeners = int64_t(rows.size());
    return Ok();
}

}  // namespace sonarik::collect
