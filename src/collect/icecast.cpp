// Icecast polling, stream by stream: the admin listener list decides the poll
// and gives the listeners; the admin statistics and then the public status
// page fill in peak, bit rate and title where still missing. Also the decoders
// of those answers and of the statistics with every mount's listeners, and
// what each answer gives a stream's sample.
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <simdjson.h>

#include "collect/icecast.h"
#include "collect/text.h"
#include "base/text.h"
#include "collect/json_reader.h"
#include "collect/xml_reader.h"

namespace sonarik::collect {

namespace {

// The source of an XML answer that belongs to the stream: the first one with
// the stream's mount exactly, or simply the first when the stream names none.
template <typename Source>
const Source* chooseSource(const std::vector<Source>& sources, const Stream& s) {
    // The pointer returned points into the caller's vector, so the parsed answer must stay alive
    // and unchanged while it is in use. An empty list gives null even when the stream names no
    // mount, so callers have to test the result.
    for (const Source& src : sources) {
        if (s.Mount.empty() || src.Mount == s.Mount) return &src;
    }
    return nullptr;
}

// Vorbis and Opus mounts report audio_bitrate in bit/s (48000 for 48 kbit/s);
// no stream runs at a thousand kbit/s or more, so such a value is bit/s.
int64_t kbitFromAudioBitrate(int64_t v) { return v >= 1000 ? v / 1000 + (v % 1000 >= 500 ? 1 : 0) : v; }

// The view refers to text held by the parser that read the document, so it must be copied before
// that parser goes away. On any other JSON type ok is false and the view is empty.
std::string_view stringOf(simdjson::dom::element v, bool& ok) {
    std::string_view s;
    ok = v.get_string().get(s) == simdjson::SUCCESS;
    return s;
}

// A JSON number cut toward zero, saturating at the int64 ends.
bool numberOf(simdjson::dom::element v, int64_t& out) {
    // A false return leaves out untouched, which lets the caller keep the value it had.
    switch (v.type()) {
        case simdjson::dom::element_type::INT64: out = v.get_int64().value_unsafe(); return true;
        // simdjson reports this type just for integers too large for int64, so the upper end is
        // the nearest value.
        case simdjson::dom::element_type::UINT64: out = INT64_MAX; return true;
        case simdjson::dom::element_type::DOUBLE: {
            double d = v.get_double().value_unsafe();
            // Converting a NaN or an out-of-range double to int64 is undefined, so these cases are
            // settled before the cast. The limit 9.2e18 lies a little below 2^63, about 9.223e18.
            // Ordinary values lose their fraction: 128.7 gives 128 and -1.9 gives -1.
            if (std::isnan(d)) out = 0;
            else if (d >= 9.2e18) out = INT64_MAX;
            else if (d <= -9.2e18) out = INT64_MIN;
            else out = int64_t(d);
            return true;
        }
        default: return false;
    }
}

IceStatusSource statusSourceOf(simdjson::dom::object obj) {
    IceStatusSource src;
    // The texts wait here until the whole object has been read, because a later duplicate may
    // still replace them. They are then pushed in a fixed order, whatever the order in the JSON,
    // since icecastMeta takes the front candidate.
    std::string_view title, yp, name;
    bool hasTitle = false, hasYp = false, hasName = false;
    // Later duplicates of a member win, as for any JSON map.
    for (auto field : obj) {
        bool isText = false;
        std::string_view text = stringOf(field.value, isText);
        if (field.key == "listenurl") {
            src.hasListenURL = isText;
            src.listenURL = isText ? std::string(text) : std::string();
        } else if (field.key == "title") {
            // A later duplicate also withdraws an earlier text: "title":"A" followed by
            // "title":null leaves no title candidate.
            hasTitle = isText && !text.empty();
            title = text;
        } else if (field.key == "yp_currently_playing") {
            hasYp = isText && !text.empty();
            yp = text;
        } else if (field.key == "server_name") {
            hasName = isText && !text.empty();
            name = text;
        } else if (field.key == "bitrate") {
            // When a non-number follows a number under the same name, the flag becomes false while
            // the old number stays in bitrate. Readers must therefore look at hasBitrate first.
            src.hasBitrate = numberOf(field.value, src.bitrate);
        }
    }
    // Titles escaped for HTML by the source client, as in the statistics.
    if (hasTitle) src.songCandidates.push_back(decodeCharRefs(title));
    if (hasYp) src.songCandidates.push_back(decodeCharRefs(yp));
    if (hasName) src.songCandidates.push_back(decodeCharRefs(name));
    return src;
}

// The listener list of a parsed /admin/listclients, or of statistics that list
// each mount's listeners.
Result<IceStatsXML> iceStatsOf(xmlDoc* doc) {
    IceStatsXML out;
    SONARIK_FOR_ELEMENTS(node, xmlDocGetRootElement(doc)) {
        if (!xml::is(node, "source")) continue;
        IceSource src;
        src.Mount = xml::attr(node, "mount");
        size_t entries = 0;  // a list of 100,000 is held once, not copied along as it grows
        SONARIK_FOR_ELEMENTS(field, node) entries += xml::is(field, "listener") ? 1 : 0;
        src.Listener.reserve(entries);
        SONARIK_FOR_ELEMENTS(field, node) {
            if (xml::is(field, "listeners")) {
                src.Listeners = TRY(xml::integer(field));
            } else if (xml::is(field, "listener")) {
                IceListener l;
                l.IDAttr = xml::attr(field, "id");
                SONARIK_FOR_ELEMENTS(item, field) {
                    if (xml::is(item, "id")) l.ID = xml::text(item);
                    else if (xml::is(item, "ip")) l.IP = xml::text(item);
                    else if (xml::is(item, "useragent")) l.UserAgent = xml::text(item);
                    else if (xml::is(item, "connected")) l.Connected = TRY(xml::integer(item));
                }
                src.Listener.push_back(std::move(l));
            }
        }
        out.Source.push_back(std::move(src));
    }
    return out;
}

Result<IceAdminStats> iceAdminStatsOf(xmlDoc* doc) {
    IceAdminStats out;
    SONARIK_FOR_ELEMENTS(node, xmlDocGetRootElement(doc)) {
        if (!xml::is(node, "source")) continue;
        IceAdminSource src;
        src.Mount = xml::attr(node, "mount");
        SONARIK_FOR_ELEMENTS(field, node) {
            if (xml::is(field, "peak_listeners")) src.Peak = TRY(xml::integer(field));
            else if (xml::is(field, "listener_peak")) src.ListenerPeak = TRY(xml::integer(field));
            else if (xml::is(field, "listeners")) src.Listeners = TRY(xml::integer(field));
            else if (xml::is(field, "bitrate")) src.Bitrate = TRY(xml::integer(field));
            else if (xml::is(field, "audio_bitrate")) src.AudioBR = TRY(xml::integer(field));
            else if (xml::is(field, "ice-bitrate")) src.IceBR = TRY(xml::integer(field));
            else if (xml::is(field, "audio_info")) src.AudioInfo = xml::text(field);
            else if (xml::is(field, "title")) src.Title = xml::text(field);
        }
        out.Source.push_back(std::move(src));
    }
    return out;
}

}  // namespace

Result<IceStatsXML> parseIceStats(std::string_view body) {
    xml::DocPtr doc = TRY(xml::parseServerXML(body));
    return iceStatsOf(doc.get());
}

Result<IceAdminStats> parseIceAdminStats(std::string_view body) {
    xml::DocPtr doc = TRY(xml::parseServerXML(body));
    return iceAdminStatsOf(doc.get());
}

Result<IceListing> parseIceListing(std::string_view body) {
    xml::DocPtr doc = TRY(xml::parseServerXML(body));
    IceListing out;
    out.Listeners = TRY(iceStatsOf(doc.get()));
    out.Stats = TRY(iceAdminStatsOf(doc.get()));
    SONARIK_FOR_ELEMENTS(node, xmlDocGetRootElement(doc.get())) {
        if (xml::is(node, "server_id")) out.ServerID = xml::text(node);
    }
    return out;
}

Result<std::vector<IceStatusSource>> parseIceStatus(std::string_view body) {
    simdjson::dom::parser parser;
    simdjson::dom::element root = TRY(json::parseServerJSON(parser, body));
    std::vector<IceStatusSource> out;
    if (root.is_null()) return out;
    simdjson::dom::object top;
    if (root.get_object().get(top)) return Fail("json: the answer is not an object");

    simdjson::dom::element icestats;
    bool found = false;
    for (auto field : top) {
        if (EqualFold(field.key, "icestats")) {
            icestats = field.value;
            found = true;
        }
    }
    if (!found || icestats.is_null()) return out;
    simdjson::dom::object stats;
    if (icestats.get_object().get(stats)) return Fail("json: \"icestats\" is not an object");

    simdjson::dom::element source;
    found = false;
    for (auto field : stats) {
        if (EqualFold(field.key, "source")) {
            source = field.value;
            found = true;
        }
    }
    // A "source" that is neither a list of objects nor an object gives no sources.
    if (!found) return out;
    simdjson::dom::array list;
    if (source.get_array().get(list) == simdjson::SUCCESS) {
        std::vector<IceStatusSource> sources;
        for (simdjson::dom::element item : list) {
            simdjson::dom::object obj;
            if (item.is_null()) {
                sources.emplace_back();
            } else if (item.get_object().get(obj) == simdjson::SUCCESS) {
                sources.push_back(statusSourceOf(obj));
            } else {
                return out;
            }
        }
        return sources;
    }
    simdjson::dom::object obj;
    if (source.is_null()) {
        out.emplace_back();
    } else if (source.get_object().get(obj) == simdjson::SUCCESS) {
        out.push_back(statusSourceOf(obj));
    }
    return out;
}

int64_t bitrateFromAudioInfo(std::string_view info) {
    size_t pos = 0;
    while (pos <= info.size()) {
        size_t semi = info.find(';', pos);
        std::string_view item = info.substr(pos, semi == std::string_view::npos ? std::string_view::npos : semi - pos);
        pos = semi == std::string_view::npos ? info.size() + 1 : semi + 1;
        size_t eq = item.find('=');
        if (eq == std::string_view::npos) continue;
        std::string key(TrimSpace(item.substr(0, eq)));
        for (char& c : key) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
        if (key == "bitrate" || key == "ice-bitrate") return atoi(item.substr(eq + 1));
    }
    return 0;
}

const IceSource* streamSource(const IceStatsXML& stats, const Stream& s) { return chooseSource(stats.Source, s); }

int64_t listenerCount(const IceSource& src) {
    return src.Listeners != 0 ? src.Listeners : int64_t(src.Listener.size());
}

namespace {

// takeListing of a source: Source is const IceSource where its texts are
// copied, IceSource where they move.
template <typename Source>
void takeSource(Source* src, const Stream& s, Sample& sample, std::vector<Listener>& listeners) {
    if (src == nullptr) return;
    sample.Listeners = listenerCount(*src);
    listeners.reserve(listeners.size() + src->Listener.size());
    const std::string keyPrefix = s.ID + "|ice|" + src->Mount + "|";
    for (size_t j = 0; j < src->Listener.size(); ++j) {
        auto& l = src->Listener[j];
        std::string position;
        std::string_view id = !l.ID.empty() ? l.ID : l.IDAttr;
        if (id.empty()) id = position = fmt::format("{}:{}", l.IP, j);
        Listener out;
        out.Key.reserve(keyPrefix.size() + id.size());
        out.Key.append(keyPrefix).append(id);
        out.IP = std::move(l.IP);
        out.Agent = std::move(l.UserAgent);
        out.Connected = l.Connected;
        listeners.push_back(std::move(out));
    }
}

}  // namespace

void takeListing(const IceStatsXML& list, const Stream& s, Sample& sample, std::vector<Listener>& listeners) {
    takeSource(streamSource(list, s), s, sample, listeners);
}

void takeListing(IceStatsXML&& list, const Stream& s, Sample& sample, std::vector<Listener>& listeners) {
    // streamSource finds sources of any list; this one is not const.
    takeSource(const_cast<IceSource*>(streamSource(list, s)), s, sample, listeners);
}

void takeAdminStats(const IceAdminStats& stats, const Stream& s, Sample& sample) {
    const IceAdminSource* src = chooseSource(stats.Source, s);
    if (src == nullptr) return;

    // Icecast 2.4 calls a mount's peak listener_peak; peak_listeners is taken
    // first where a server sends it.
    if (sample.Peak == 0) sample.Peak = src->Peak != 0 ? src->Peak : src->ListenerPeak;
    if (sample.Bitrate == 0) {
        int64_t audio = kbitFromAudioBitrate(src->AudioBR);
        if (src->Bitrate != 0) sample.Bitrate = src->Bitrate;
        else if (audio != 0) sample.Bitrate = audio;
        else if (src->IceBR != 0) sample.Bitrate = src->IceBR;
        else sample.Bitrate = bitrateFromAudioInfo(src->AudioInfo);
    }
    // Source clients often send titles escaped for HTML ("&#8211;"), which
    // Icecast keeps as text: shown as sent they read as code.
    if (sample.Song.empty()) sample.Song = decodeCharRefs(TrimSpace(src->Title));
}

void takeStatus(const std::vector<IceStatusSource>& sources, const Stream& s, Sample& sample) {
    if (sources.empty()) return;
    const IceStatusSource* chosen = &sources.front();
    if (!s.Mount.empty()) {
        for (const IceStatusSource& src : sources) {
            if (src.hasListenURL && src.listenURL.ends_with(s.Mount)) {
                chosen = &src;
                break;
            }
        }
    }
    if (sample.Song.empty() && !chosen->songCandidates.empty()) sample.Song = chosen->songCandidates.front();
    if (sample.Bitrate == 0 && chosen->hasBitrate) sample.Bitrate = chosen->bitrate;
}

Status pollIcecast(const Collector& c, const Context& ctx, Sample& sample, std::vector<Listener>& listeners,
                   const Stream& s) {
    std::string url = c.base(s) + "/admin/listclients";
    if (!s.Mount.empty()) url += "?mount=" + s.Mount;
    std::string body = TRY(c.get(ctx, url, true, s, Answer::ListenerList));
    auto parsed = parseIceStats(body);
    if (!parsed) return Wrapped("parse listclients", parsed.error());

    sample.Online = true;
    takeListing(std::move(*parsed), s, sample, listeners);
    icecastAdminStats(c, ctx, sample, s);
    icecastMeta(c, ctx, sample, s);
    return Ok();
}

void icecastAdminStats(const Collector& c, const Context& ctx, Sample& sample, const Stream& s) {
    auto body = c.get(ctx, c.base(s) + "/admin/stats", true, s);
    if (!body) return;
    auto stats = parseIceAdminStats(*body);
    if (!stats) return;
    takeAdminStats(*stats, s, sample);
}

void icecastMeta(const Collector& c, const Context& ctx, Sample& sample, const Stream& s) {
    auto body = c.get(ctx, c.base(s) + "/status-json.xsl", false, s);
    if (!body) return;
    auto sources = parseIceStatus(*body);
    if (!sources) return;
    takeStatus(*sources, s, sample);
}

}  // namespace sonarik::collect
