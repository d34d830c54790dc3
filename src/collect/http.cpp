// The collector's two ways of fetching a page, both on libcurl: get, the
// ordinary HTTP client (proxy from the environment, certificate checks, one
// overall time limit, a capped body), and rawGet, a hand-made HTTP/1.1
// exchange over a fresh TCP or TLS connection that reads until the server
// closes it. Each request drives its own multi handle, so that a fired stop
// token wakes it at once.
#include <algorithm>
#include <chrono>
#include <climits>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <curl/curl.h>
#include <fmt/format.h>

#include "collect/collector.h"
#include "collect/internal.h"

namespace sonarik {

namespace {

using Clock = Context::Clock;
using std::chrono::milliseconds;

void initCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyFree {
    void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
using EasyPtr = std::unique_ptr<CURL, EasyFree>;

// One easy handle inside a multi handle of its own. The multi handle is what
// lets a stop request interrupt a wait (curl_multi_wakeup), and it owns the
// connection of a connect-only transfer until the handle is destroyed.
class Transfer {
public:
    explicit Transfer(const Context& ctx) : ctx_(ctx), easy_(curl_easy_init()), multi_(curl_multi_init()) {
        if (easy_) curl_easy_setopt(easy_.get(), CURLOPT_ERRORBUFFER, errbuf_);
        if (easy_) curl_easy_setopt(easy_.get(), CURLOPT_NOSIGNAL, 1L);
    }
    ~Transfer() {
        wake_.reset();
        if (added_) curl_multi_remove_handle(multi_, easy_.get());
        easy_.reset();
        if (multi_ != nullptr) curl_multi_cleanup(multi_);
    }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    bool ok() const { return easy_ && multi_ != nullptr; }
    CURL* easy() const { return easy_.get(); }

    // Runs the transfer to its end. Fails with curl's message, or when the
    // caller's stop token fires.
    Status perform() {
        if (ctx_.Cancelled()) return Fail("request cancelled");
        if (curl_multi_add_handle(multi_, easy_.get()) != CURLM_OK) return Fail("cannot start request");
        added_ = true;
        wake_.emplace(ctx_.stop, [m = multi_] { curl_multi_wakeup(m); });
        int running = 1;
        while (true) {
            if (CURLMcode mc = curl_multi_perform(multi_, &running); mc != CURLM_OK) {
                return Fail("{}", curl_multi_strerror(mc));
            }
            if (running == 0) break;
            if (ctx_.Cancelled()) return Fail("request cancelled");
            curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
        }
        CURLcode rc = CURLE_OK;
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
            if (msg->msg == CURLMSG_DONE) rc = msg->data.result;
        }
        result_ = rc;
        if (rc != CURLE_OK) return Fail("{}", message(rc));
        return Ok();
    }

    CURLcode result() const { return result_; }

    // Waits until sock is ready for events, the deadline passes or the stop
    // token fires; false for the latter two.
    bool wait(curl_socket_t sock, short events, Clock::time_point deadline, bool& timedOut) {
        timedOut = false;
        if (ctx_.Cancelled()) return false;
        auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            timedOut = true;
            return false;
        }
        curl_waitfd wfd{sock, events, 0};
        curl_multi_poll(multi_, &wfd, 1, int(std::min<long long>(left, INT_MAX)), nullptr);
        return !ctx_.Cancelled();
    }

    // curl's own words for a failure: the error buffer's detail when there is one.
    std::string message(CURLcode rc) const {
        std::string_view detail(errbuf_);
        while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.remove_suffix(1);
        return detail.empty() ? std::string(curl_easy_strerror(rc)) : std::string(detail);
    }

private:
    const Context& ctx_;
    EasyPtr easy_;
    CURLM* multi_;
    bool added_ = false;
    CURLcode result_ = CURLE_OK;
    char errbuf_[CURL_ERROR_SIZE] = {};
    std::optional<std::stop_callback<std::function<void()>>> wake_;
};

// Milliseconds until t, at least 1 (curl takes 0 as "no limit").
long millisUntil(Clock::time_point t) {
    auto ms = std::chrono::ceil<milliseconds>(t - Clock::now()).count();
    return long(std::clamp<long long>(ms, 1, LONG_MAX));
}

struct Body {
    std::string data;
    size_t cap = 0;
    bool capped = false;
};

// Keeps at most cap bytes; past that the transfer is ended on purpose.
size_t onBody(char* p, size_t size, size_t nmemb, void* user) {
    auto* b = static_cast<Body*>(user);
    size_t n = size * nmemb;
    size_t room = b->cap - b->data.size();
    if (n > room) {
        b->data.append(p, room);
        b->capped = true;
        return 0;
    }
    b->data.append(p, n);
    return n;
}

std::string hostPort(const Stream& s) {
    bool ipv6 = s.Host.find(':') != std::string::npos && !s.Host.starts_with("[");
    return ipv6 ? fmt::format("[{}]:{}", s.Host, s.Port) : fmt::format("{}:{}", s.Host, s.Port);
}

}  // namespace

Collector::Collector(std::chrono::milliseconds limit, std::string ua) : ua_(std::move(ua)) {
    limits_.request = limit;
    limits_.connect = std::min(limits_.connect, limit);
    initCurl();
}

Collector::Collector(CollectorLimits limits, std::string ua) : limits_(limits), ua_(std::move(ua)) { initCurl(); }

std::string Collector::base(const Stream& s) const {
    return fmt::format("{}://{}", s.TLS ? "https" : "http", hostPort(s));
}

Result<std::string> Collector::get(const Context& ctx, const std::string& url, bool auth, const Stream& s) const {
    Transfer t(ctx);
    if (!t.ok()) return Fail("cannot create HTTP client");
    CURL* e = t.easy();
    Clock::time_point end = ctx.DeadlineWithin(limits_.request);
    if (Clock::now() >= end) return Fail("deadline exceeded before the request");

    Body body;
    body.cap = limits_.maxBody;
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_USERAGENT, ua_.c_str());
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, millisUntil(end));
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &body);
    std::string user = collect::adminUser(s);
    if (auth) {
        // Sent with the first request, an empty password included.
        curl_easy_setopt(e, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC));
        curl_easy_setopt(e, CURLOPT_USERNAME, user.c_str());
        curl_easy_setopt(e, CURLOPT_PASSWORD, s.AdminPass.c_str());
    }

    Status done = t.perform();
    // A body cut at the cap ends the transfer with a write error on purpose.
    bool cutAtCap = !done && t.result() == CURLE_WRITE_ERROR && body.capped;
    if (!done && !cutAtCap) return std::unexpected(done.error());

    long code = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
    if (code == 401) return Fail("401 unauthorized (check admin user/password)");
    if (code != 200) return Fail("HTTP {}", code);
    return std::move(body.data);
}

Result<RawResponse> Collector::rawGet(const Context& ctx, std::string_view path, bool auth,
                                      const Stream& s) const {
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
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, millisUntil(connectEnd));
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, millisUntil(handshakeEnd));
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
    // deadline included) leaves those bytes as the answer.
    std::string raw;
    std::string failure;
    char buf[65536];
    while (raw.size() < limits_.maxRaw) {
        size_t want = std::min(sizeof buf, limits_.maxRaw - raw.size());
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
    return collect::parseRawResponse(raw);
}

}  // namespace sonarik
