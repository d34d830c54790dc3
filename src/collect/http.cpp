// The collector's two ways of fetching a page: get, through the program's
// HTTP client with the collector's limits and the stream's admin credentials,
// and rawGet, a hand-made HTTP/1.1 exchange over a fresh TCP or TLS
// connection that reads until the server closes it. Both run on a
// net::Transfer, so that a fired stop token wakes them at once.
#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>

#include <curl/curl.h>
#include <fmt/format.h>

#include "collect/collector.h"
#include "collect/fetch.h"
#include "collect/raw_response.h"
#include "collect/text.h"
#include "net/http.h"
#include "net/transfer.h"

namespace sonarik {

namespace {

using Clock = Context::Clock;
using net::MillisUntil;
using net::Transfer;

std::string hostPort(const Stream& s) {
    bool ipv6 = s.Host.find(':') != std::string::npos && !s.Host.starts_with("[");
    return ipv6 ? fmt::format("[{}]:{}", s.Host, s.Port) : fmt::format("{}:{}", s.Host, s.Port);
}

constexpr std::string_view kListTooLarge = "listener list larger than ";

// A listener list cut at its limit would drop listeners silently and close
// their sessions: the poll fails instead, naming the limit.
std::unexpected<Error> listTooLarge(size_t limit) {
    if (limit % (size_t{1} << 20) == 0) return Fail("{}{} MiB", kListTooLarge, limit >> 20);
    return Fail("{}{} bytes", kListTooLarge, limit);
}

// The body of a 200; "401 unauthorized (check admin user/password)" or
// "HTTP %d" otherwise.
Result<std::string> judged(RawResponse r) {
    if (r.status == 401) return Fail("401 unauthorized (check admin user/password)");
    if (r.status != 200) return Fail("HTTP {}", r.status);
    return std::move(r.body);
}

}  // namespace

bool collect::isListTooLarge(const Error& e) { return e.message().starts_with(kListTooLarge); }

Collector::Collector(std::chrono::milliseconds limit, std::string ua) : ua_(std::move(ua)) {
    limits_.request = limit;
    limits_.connect = std::min(limits_.connect, limit);
}

Collector::Collector(CollectorLimits limits, std::string ua) : limits_(limits), ua_(std::move(ua)) {}

std::string Collector::base(const Stream& s) const {
    return fmt::format("{}://{}", s.TLS ? "https" : "http", hostPort(s));
}

Result<std::string> Collector::get(const Context& ctx, const std::string& url, bool auth, const Stream& s,
                                   Answer answer) const {
    return judged(TRY(collect::fetch(*this, ctx, url, auth, s, answer)));
}

namespace collect {

Result<RawResponse> fetch(const Collector& c, const Context& ctx, const std::string& url, bool auth,
                          const Stream& s, Answer answer) {
    const bool list = answer == Answer::ListenerList;
    net::HttpOptions options;
    options.userAgent = c.userAgent();
    options.maxBody = list ? c.limits().maxListenerList : c.limits().maxBody;
    options.overCap = net::OverCap::Truncate;
    options.timeLimit = c.limits().request;
    if (auth) options.basicAuth = net::BasicAuth{adminUser(s), s.AdminPass};

    net::HttpResponse response = TRY(net::HttpGet(ctx, url, options));
    if (list && response.truncated && response.status == 200) return listTooLarge(options.maxBody);
    return RawResponse{int(response.status), std::move(response.body)};
}

}  // namespace collect

Result<RawResponse> Collector::rawGet(const Context& ctx, std::string_view path, bool auth, const Stream& s,
                                      Answer answer) const {
    Transfer t(ctx);
    if (!t.ok()) return Fail("cannot create connection");
    CURL* e = t.easy();
    std::string address = hostPort(s);
    std::string url = fmt::format("{}://{}/", s.TLS ? "https" : "http", address);

    // The connect has its own limit; the handshake that follows counts
    // against the exchange's deadline.
    Clock::time_point connectEnd = ctx.DeadlineWithin(limits_.connect);
    Clock::time_point handshakeEnd = ctx.DeadlineWithin(limits_.connect + limits_.request);
    if (Clock::now() >= connectEnd) return Fail("dial {}: deadline exceeded", address);
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(e, CURLOPT_PROXY, "");  // a direct connection, whatever the environment says
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, MillisUntil(connectEnd));
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, MillisUntil(handshakeEnd));
    // The request below is HTTP/1.1 text: never let TLS agree on HTTP/2.
    curl_easy_setopt(e, CURLOPT_SSL_ENABLE_ALPN, 0L);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    if (Status connected = t.perform(); !connected) return std::unexpected(connected.error());

    Clock::time_point deadline = ctx.deadline ? *ctx.deadline : Clock::now() + limits_.request;
    curl_socket_t sock = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(e, CURLINFO_ACTIVESOCKET, &sock) != CURLE_OK || sock == CURL_SOCKET_BAD) {
        return Fail("dial {}: no socket", address);
    }

    std::string request = collect::rawRequest(path, address, ua_, auth ? &s : nullptr);
    size_t sent = 0;
    while (sent < request.size()) {
        size_t n = 0;
        CURLcode rc = curl_easy_send(e, request.data() + sent, request.size() - sent, &n);
        if (rc == CURLE_OK) {
            sent += n;
            continue;
        }
        if (rc != CURLE_AGAIN) return Fail("write {}: {}", address, t.message(rc));
        bool timedOut = false;
        if (!t.wait(sock, CURL_WAIT_POLLOUT, deadline, timedOut)) {
            if (timedOut) return Fail("write {}: i/o timeout", address);
            return Fail("request cancelled");
        }
    }

    // Read until the server closes. A failure after some bytes arrived (the
    // deadline included) leaves those bytes as the answer. A listener list
    // reads one byte past its limit, to tell a list cut short from one that
    // ends right there.
    const bool list = answer == Answer::ListenerList;
    const size_t cap = list ? limits_.maxListenerList + 1 : limits_.maxRaw;
    std::string raw;
    std::string failure;
    char buf[65536];
    while (raw.size() < cap) {
        size_t want = std::min(sizeof buf, cap - raw.size());
        size_t n = 0;
        CURLcode rc = curl_easy_recv(e, buf, want, &n);
        if (rc == CURLE_OK) {
            if (n == 0) break;  // closed by the server
            raw.append(buf, n);
            continue;
        }
        if (rc != CURLE_AGAIN) {
            failure = fmt::format("read {}: {}", address, t.message(rc));
            break;
        }
        bool timedOut = false;
        if (!t.wait(sock, CURL_WAIT_POLLIN, deadline, timedOut)) {
            if (!timedOut) return Fail("request cancelled");
            failure = fmt::format("read {}: i/o timeout", address);
            break;
        }
    }
    if (raw.empty() && !failure.empty()) return Fail("{}", failure);
    if (list && raw.size() > limits_.maxListenerList) return listTooLarge(limits_.maxListenerList);
    return collect::parseRawResponse(raw);
}

}  // namespace sonarik
