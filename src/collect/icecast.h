// Icecast's answers (listclients, /admin/stats, status-json.xsl and 2.5's
// statistics with listeners) as records, their decoders, what each gives a
// stream's sample, and the three-request poll of one stream.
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

}  // namespace sonarik::collect
