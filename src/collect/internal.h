// The collector's building blocks behind Collector: the text helpers, the
// pure half of the raw HTTP exchange, the XML and JSON decoders of the
// servers' answers and the per-server polls. Used by the collector's own
// files, its tests and its fuzz target; no other module includes this.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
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
// character reference (&#NNN; or &#xHH;) at s[i] == '&', with the code point
// it names in r (0x110000 for any past U+10FFFF); 0 when none starts there.
// The code point may be one that XML allows in no document (isXmlChar).
size_t charRefAt(std::string_view s, size_t i, char32_t& r);
// Whether XML allows c in a document: tab, LF, CR, and U+0020 up to U+10FFFF
// but the surrogates, U+FFFE and U+FFFF.
bool isXmlChar(char32_t c);
// What a text holds for a reference to r: r itself where XML allows it;
// nothing for a control character XML forbids (U+0000-U+001F but tab, LF and
// CR), as texts keep none; U+FFFD for the rest (a surrogate, U+FFFE, U+FFFF,
// a code point past U+10FFFF).
void appendCharRef(std::string& out, char32_t r);
// Each reference of charRefAt replaced as appendCharRef says, in one pass
// (so "&amp;#8211;" gives "&#8211;"); every other byte stays. For texts of
// JSON answers, where servers put what they escaped for XML.
std::string decodeCharRefs(std::string_view s);

// ---- fetching through the HTTP client (http.cpp) ----

// A GET through the collector's HTTP client, as Collector::get makes it: the
// status and, of a 200, the body; only a transport failure fails, and a
// listener list cut at its limit ("listener list larger than 256 MiB").
Result<RawResponse> fetch(const Collector& c, const Context& ctx, const std::string& url, bool auth,
                          const Stream& s, Answer answer = Answer::Page);
// The body of a 200; "401 unauthorized (check admin user/password)" or
// "HTTP %d" otherwise.
Result<std::string> judged(RawResponse r);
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
// and no prefixes, comments, processing instructions or document type; text
// that is not UTF-8 or holds control characters is repaired first
// (RepairUTF8, line breaks kept). The input comes back unchanged when nothing
// could be read.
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

// /admin/stats?show-listeners=1. Icecast 2.5 puts each mount's listener
// entries beside its statistics; 2.4 answers as to plain /admin/stats.
struct IceListing {
    std::string ServerID;   // server_id: "Icecast 2.4.4"; 2.5.0-rc2 says "Icecast 2.4.999.2"
    IceStatsXML Listeners;  // each source's listeners and listener entries
    IceAdminStats Stats;    // the same sources' statistics, in the same order
};
Result<IceListing> parseIceListing(std::string_view body);

// What each answer gives the stream's sample: the listener count and the
// listeners of its source; peak, bit rate and title from the statistics and
// then from the status page, each only where the sample has none yet.
void takeListing(const IceStatsXML& list, const Stream& s, Sample& sample, std::vector<Listener>& listeners);
// The same from a list used for nothing else: its texts move into the
// listeners instead of being copied (100,000 agents at the largest stations).
void takeListing(IceStatsXML&& list, const Stream& s, Sample& sample, std::vector<Listener>& listeners);
void takeAdminStats(const IceAdminStats& stats, const Stream& s, Sample& sample);
void takeStatus(const std::vector<IceStatusSource>& sources, const Stream& s, Sample& sample);

Status pollIcecast(const Collector& c, const Context& ctx, Sample& sample, std::vector<Listener>& listeners,
                   const Stream& s);
void icecastAdminStats(const Collector& c, const Context& ctx, Sample& sample, const Stream& s);
void icecastMeta(const Collector& c, const Context& ctx, Sample& sample, const Stream& s);

// ---- one request per Icecast server (icecast_server.cpp) ----

// The server whose one answer can serve the stream together with others:
// scheme, host, port and admin credentials of an Icecast stream; empty for
// other server types, whose streams are polled alone.
std::string serverKey(const Stream& s);

// Whether the answer's server lists every mount's listeners in its
// statistics: it listed some, or its server_id names an Icecast of the 2.5
// line (where nobody listens its answer lists nobody).
bool listsListeners(const IceListing& answer);

// What the collector learnt of the Icecast servers it polls: those found not
// to list listeners in their statistics (Icecast 2.4) are polled stream by
// stream without asking again, until recheck has passed (an upgrade is then
// noticed). Safe for concurrent use.
class ServerMemory {
public:
    using Clock = std::chrono::steady_clock;
    explicit ServerMemory(Clock::duration recheck = std::chrono::hours(1)) : recheck_(recheck) {}
    // Whether the server is worth asking for its listing this round.
    bool shouldAsk(const std::string& key, Clock::time_point now) const;
    void remember(const std::string& key, bool listsListeners, Clock::time_point now);

private:
    Clock::duration recheck_;
    mutable std::mutex mu_;
    std::map<std::string, Clock::time_point> perStream_;  // key: when it was found not to list
};

// The streams of one server (one serverKey) from one answer of
// /admin/stats?show-listeners=1: each stream's finished result, or nullopt
// for a stream to be polled alone (the server refused the request, does not
// list listeners or sent what does not decode; the stream names no mount, its
// mount is missing, or counts listeners that are not listed). A server that
// cannot be reached fails every stream with that failure.
std::vector<std::optional<PollResult>> pollIcecastServer(const Collector& c, const Context& ctx,
                                                         const std::vector<Stream>& streams, ServerMemory& memory);

// A poll's first state: the stream's ID and the clocks read at its start.
PollResult beginPoll(const Stream& s);
// A poll's result as Poll hands it out (collector.cpp): after a failure the
// sample is offline with the message and no listeners, and no listener list
// came; otherwise listed says whether one did. Server texts bounded.
PollResult finishPoll(PollResult r, const Status& done, bool listed = true);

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

// listed comes back false when the answer named no listeners although it
// counts some: the public statistics stood in, or the listener page failed.
Status pollShoutcast(const Collector& c, const Context& ctx, Sample& sample, std::vector<Listener>& listeners,
                     bool& listed, int version, const Stream& s);
Status shoutcastPublic(const Collector& c, const Context& ctx, Sample& sample, int version, const Stream& s);

}  // namespace sonarik::collect
