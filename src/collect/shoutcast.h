// SHOUTcast's answers (v2 and v1 admin pages, the public statistics) as
// records, their decoders and the poll of one stream.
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
