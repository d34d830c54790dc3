// One request per Icecast server and round: the streams a server's one answer
// can serve, what the collector remembers of each server, and the poll of a
// server's streams from /admin/stats?show-listeners=1.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "collect/collector.h"
#include "collect/icecast.h"
#include "model/records.h"

namespace sonarik::collect {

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

}  // namespace sonarik::collect
