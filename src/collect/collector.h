// Collector: asks a stream's server (Icecast, SHOUTcast v2 or v1) for its
// listener figures and turns the answer into one Sample and the connected
// Listeners; also writes the plain-text connection-test report. It remembers
// only which Icecast servers list listeners in their statistics, and may be
// used by many threads at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "model/records.h"

namespace sonarik {

// User agent of the polls and of the connection test.
inline constexpr const char* kCollectorUserAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) Sonarik/1.3";

// What one request may cost. The defaults are the product's; tests shorten them.
struct CollectorLimits {
    // get: the whole exchange. rawGet: everything after the connect (TLS
    // handshake included) when the caller's context has no deadline.
    std::chrono::milliseconds request{12000};
    // rawGet: the TCP connect.
    std::chrono::milliseconds connect{10000};
    // Bytes kept of a get body; the rest is neither read nor reported.
    size_t maxBody = size_t{8} << 20;
    // Bytes read of a rawGet answer, header included.
    size_t maxRaw = size_t{16} << 20;
    // Bytes of a listener list, through either way: a server holds 100,000
    // listeners and more in some 11 MB, so the list gets room for some two
    // million; an answer cut there fails the poll instead of being read short.
    size_t maxListenerList = size_t{256} << 20;
};

// What a request asks for, which decides the bytes it may bring.
enum class Answer {
    Page,          // counts, titles, statistics: maxBody or maxRaw, the rest cut silently
    ListenerList,  // maxListenerList; a longer answer is a failure
};

// One poll's outcome: the sample (failures inside it) and the listeners.
struct PollResult {
    Sample sample;
    std::vector<Listener> listeners;
    // The server gave its listener list (an empty one too). False for a
    // failure and for counts read from public statistics, which name nobody:
    // such a poll says nothing about who is still listening.
    bool listed = false;
    // The steady clock when the sample's Time was read from the wall clock:
    // where the two move apart between polls, the wall clock jumped.
    std::chrono::steady_clock::time_point steady{};
};

// Takes one stream's poll result and how long its poll took; called once per
// stream of a group, from several threads at once when the group's streams
// are polled alone.
using PollSink = std::function<void(const Stream&, PollResult, std::chrono::nanoseconds took)>;

namespace collect {
class ServerMemory;
}

// The status code and the body (chunked coding undone) of a rawGet.
struct RawResponse {
    int status = 0;
    std::string body;
};

class Collector {
public:
    // limit bounds each request through get and, when the caller sets no
    // deadline, each rawGet after its connect; the connect itself gets 10 s
    // or limit, whichever is shorter.
    Collector(std::chrono::milliseconds limit, std::string ua);
    Collector(CollectorLimits limits, std::string ua);

    // Polls the stream once. Never fails: a failure leaves the sample offline
    // with its message in Err and no listeners.
    PollResult Poll(const Context& ctx, const Stream& s) const;

    // The streams of a round as PollServer takes them, in their order: the
    // Icecast streams of one server (scheme, host, port, admin credentials)
    // together, every other stream alone.
    static std::vector<std::vector<Stream>> GroupByServer(std::vector<Stream> streams);
    // Polls one group of GroupByServer and hands each stream's result to done.
    // An Icecast server that lists every mount's listeners in its statistics
    // (2.5) is asked once for all its streams; others are polled as Poll does,
    // stream by stream at the same time. Never fails, as Poll.
    void PollServer(const Context& ctx, const std::vector<Stream>& group, const PollSink& done) const;

    // The plain-text report of what every address that polling uses answers.
    // Never fails and never shows the admin password.
    std::string Diagnose(const Context& ctx, const Stream& s) const;

    // "http://HOST:PORT", or https when the stream asks for TLS.
    std::string base(const Stream& s) const;

    // GET through the HTTP client: the body of a 200 (at most maxBody bytes,
    // or maxListenerList for a listener list); "401 unauthorized (check admin
    // user/password)", "HTTP %d", "listener list larger than %d MiB" or the
    // transport's failure otherwise. With auth, Basic credentials of the stream.
    Result<std::string> get(const Context& ctx, const std::string& url, bool auth, const Stream& s,
                            Answer answer = Answer::Page) const;

    // One hand-made HTTP/1.1 GET of path over a fresh TCP (or TLS) connection,
    // read until the server closes it. The status is not judged; a listener
    // list longer than maxListenerList fails as through get.
    Result<RawResponse> rawGet(const Context& ctx, std::string_view path, bool auth, const Stream& s,
                               Answer answer = Answer::Page) const;

    const CollectorLimits& limits() const { return limits_; }
    const std::string& userAgent() const { return ua_; }

private:
    CollectorLimits limits_;
    std::string ua_;
    // Made and freed in collector.cpp, where the type is known.
    struct ServerMemoryFree {
        void operator()(collect::ServerMemory* m) const;
    };
    using ServerMemoryPtr = std::unique_ptr<collect::ServerMemory, ServerMemoryFree>;
    static ServerMemoryPtr newServerMemory();
    ServerMemoryPtr servers_ = newServerMemory();
};

}  // namespace sonarik
