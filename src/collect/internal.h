// The collector's building blocks behind Collector: the text helpers, the
// pure half of the raw HTTP exchange, the XML and JSON decoders of the
// servers' answers and the per-server polls. Used by the collector's own
// files, its tests and its fuzz target; no other module includes this.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "collect/collector.h"
#include "model/records.h"

namespace sonarik::collect {

// ---- text helpers (text.cpp) ----

// Lenient chunked-transfer decoding: a body that does not start with a chunk
// size comes back unchanged; a short last chunk gives what is there.
std::string dechunk(std::string_view in);
// The first n bytes as readable one-line text: LF, CR and TAB become a blank,
// other control characters ".", invalid UTF-8 U+FFFD.
std::string snippet(std::string_view b, size_t n);
// Trimmed decimal integer with optional sign; 0 when it does not read.
int64_t atoi(std::string_view s);
// The text outside <...> tags, trimmed.
std::string stripTags(std::string_view s);
// The text in double quotes with backslash escapes (the %q of messages).
std::string quote(std::string_view s);
// The user the admin requests authenticate as: AdminUser, or "admin".
std::string adminUser(const Stream& s);
// Strict decimal integer of a whole (untrimmed) text; false when it does not read.
bool parseInt64(std::string_view s, int64_t& out);
// The length of one of the five predefined entity references or a numeric
// character reference (&#NNN; or &#xHH;) at s[i] == '&', with the character
// it stands for in r; 0 when none starts there or it names no XML character.
size_t charRefAt(std::string_view s, size_t i, char32_t& r);
// Each reference of charRefAt replaced by its character, in one pass (so
// "&amp;#8211;" gives "&#8211;"); every other byte stays. For texts of JSON
// answers, where servers put what they escaped for XML.
std::string decodeCharRefs(std::string_view s);

// ---- fetching (http.cpp) ----

// Whether a get or rawGet of a listener list failed for its size: a failure
// of the poll that no other answer may stand in for.
bool isListTooLarge(const Error& e);

// ---- raw HTTP answers (raw_response.cpp) ----

// Takes a whole raw answer apart: header end (CRLFCRLF, else LFLF), status
// from the second field of the first line, chunked body decoded.
Result<RawResponse> parseRawResponse(std::string_view raw);
// The request rawGet writes, byte for byte.
std::string rawRequest(std::string_view path, std::string_view hostPort, std::string_view ua,
                       const Stream* authFor);

// ---- XML (xml.cpp) ----

// Rewrites a server's XML read leniently into plain XML with lower-case names
// and no prefixes, comments, processing instructions or document type. The
// input comes back unchanged when nothing could be read.
std::string normalizeXML(std::string_view in);

// ---- Icecast (icecast.cpp) ----

struct IceListener {
    std::string ID;
    std::string IDAttr;
    std::string IP;
    std::string UserAgent;
    int64_t Connected = 0;
};

struct IceSource {
    std::string Mount;
    int64_t Listeners = 0;
    std::vector<IceListener> Listener;
};

// /admin/listclients
struct IceStatsXML {
    std::vector<IceSource> Source;
};

struct IceAdminSource {
    std::string Mount;
    int64_t Peak = 0;          // peak_listeners
    int64_t ListenerPeak = 0;  // listener_peak, where Icecast 2.4 reports it
    int64_t Listeners = 0;
    int64_t Bitrate = 0;
    int64_t AudioBR = 0;
    int64_t IceBR = 0;
    std::string AudioInfo;
    std::string Title;
};

// /admin/stats
struct IceAdminStats {
    std::vector<IceAdminSource> Source;
};

// One source object of /status-json.xsl, reduced to the members used.
struct IceStatusSource {
    bool hasListenURL = false;
    std::string listenURL;
    std::vector<std::string> songCandidates;  // title, yp_currently_playing, server_name when non-empty text
    bool hasBitrate = false;                  // "bitrate" was a JSON number
    int64_t bitrate = 0;
};

Result<IceStatsXML> parseIceStats(std::string_view body);
// The source of a listener list that polls of the stream read: the first with
// the stream's mount exactly, or the first when the stream names none; null
// when none qualifies.
const IceSource* streamSource(const IceStatsXML& stats, const Stream& s);
// A source's listeners element, or the number of its listener entries when that is 0.
int64_t listenerCount(const IceSource& src);
Result<IceAdminStats> parseIceAdminStats(std::string_view body);
// The sources of /status-json.xsl; an error only when the body is not the
// expected JSON object. A "source" that does not decode gives no sources.
Result<std::vector<IceStatusSource>> parseIceStatus(std::string_view body);

int64_t bitrateFromAudioInfo(std::string_view info);

Status pollIcecast(const Collector& c, const Context& ctx, Sample& sample, std::vector<Listener>& listeners,
                   const Stream& s);
void icecastAdminStats(const Collector& c, const Context& ctx, Sample& sample, const Stream& s);
void icecastMeta(const Collector& c, const Context& ctx, Sample& sample, const Stream& s);

// ---- SHOUTcast (shoutcast.cpp) ----

struct ScListenerRow {
    std::string Hostname;
    std::string UserAgent;
    int64_t ConnectTime = 0;
    std::string UID;
    std::string XFF;
};

// admin.cgi?mode=viewxml
struct ScServerXML {
    int64_t CurrentListeners = 0;
    int64_t PeakListeners = 0;
    int64_t StreamStatus = 0;
    int64_t BitRate = 0;
    std::string SongTitle;
    std::vector<ScListenerRow> Listeners;
};

// /stats?sid=N&json=1
struct ScPublicStats {
    int64_t StreamStatus = 0;
    int64_t CurrentListeners = 0;
    int64_t PeakListeners = 0;
    int64_t Bitrate = 0;
    std::string SongTitle;
};

Result<ScServerXML> parseScServer(std::string_view body);
Result<ScPublicStats> parseScPublicStats(std::string_view body);

// The server ID of the addresses: SID, or 1 when it is 0.
int64_t serverID(const Stream& s);
std::string clientIP(std::string_view xff, std::string_view fallback);

Status pollShoutcast(const Collector& c, const Context& ctx, Sample& sample, std::vector<Listener>& listeners,
                     int version, const Stream& s);
Status shoutcastPublic(const Collector& c, const Context& ctx, Sample& sample, int version, const Stream& s);

}  // namespace sonarik::collect
