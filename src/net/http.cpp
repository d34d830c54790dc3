// HttpGet and HttpPost over a Transfer: the option list every request gets,
// and the write callback that keeps the body within its cap and stops reading
// the body of an answer other than 200.
#include "net/http.h"

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "net/transfer.h"

namespace sonarik::net {

namespace {

struct BodyState {
    CURL* easy;
    const HttpOptions& options;
    HttpResponse& response;
    size_t received = 0;
    bool overCap = false;
    bool otherStatus = false;

    void keep(const char* p, size_t n) {
        if (options.sink) {
            options.sink(std::string_view(p, n));
        } else {
            // A large body announced with its length is held in one piece
            // from the start instead of being copied along as it grows.
            curl_off_t announced = -1;
            if (received == 0 && curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
                announced > 0) {
                response.body.reserve(std::min(size_t(announced), options.maxBody));
            }
            response.body.append(p, n);
        }
        received += n;
    }
};

// Past the cap, or on an answer other than 200, the transfer is ended on
// purpose by taking fewer bytes than offered.
size_t onBody(char* p, size_t size, size_t nmemb, void* user) {
    auto* b = static_cast<BodyState*>(user);
    size_t n = size * nmemb;
    long status = 0;
    curl_easy_getinfo(b->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) {
        b->otherStatus = true;
        return 0;
    }
    size_t room = b->options.maxBody - b->received;
    if (n > room) {
        b->overCap = true;
        if (b->options.overCap == OverCap::Truncate) b->keep(p, room);
        return 0;
    }
    b->keep(p, n);
    return n;
}

void setOptions(CURL* e, const std::string& url, const HttpOptions& o, Context::Clock::time_point end) {
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_USERAGENT, o.userAgent.c_str());
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, MillisUntil(end));
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (o.acceptGzip) curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip");
    // An announced length over the cap ends the request before the body.
    if (o.overCap == OverCap::Fail) curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(o.maxBody));
    if (o.basicAuth) {
        curl_easy_setopt(e, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC));
        curl_easy_setopt(e, CURLOPT_USERNAME, o.basicAuth->user.c_str());
        curl_easy_setopt(e, CURLOPT_PASSWORD, o.basicAuth->password.c_str());
    }
}

// Runs one request whose method-specific options `method` has set, and
// judges the outcome as the header says.
Result<HttpResponse> perform(const Context& ctx, const std::string& url, const HttpOptions& options,
                             const std::function<void(CURL*)>& method) {
    Transfer t(ctx);
    if (!t.ok()) return Fail("cannot create HTTP client");
    Context::Clock::time_point end = ctx.DeadlineWithin(options.timeLimit);
    if (Context::Clock::now() >= end) return Fail("deadline exceeded before the request");

    HttpResponse response;
    BodyState body{t.easy(), options, response};
    setOptions(t.easy(), url, options, end);
    curl_easy_setopt(t.easy(), CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(t.easy(), CURLOPT_WRITEDATA, &body);
    method(t.easy());

    Status done = t.perform();
    bool tooLarge = body.overCap || t.result() == CURLE_FILESIZE_EXCEEDED;
    if (tooLarge && options.overCap == OverCap::Fail) return Fail("body larger than {} bytes", options.maxBody);
    // The write callback's deliberate ends come back as write errors.
    bool endedOnPurpose = t.result() == CURLE_WRITE_ERROR && (body.overCap || body.otherStatus);
    if (!done && !endedOnPurpose) return std::unexpected(done.error());

    curl_easy_getinfo(t.easy(), CURLINFO_RESPONSE_CODE, &response.status);
    response.truncated = body.overCap;
    return response;
}

}  // namespace

Result<HttpResponse> HttpGet(const Context& ctx, const std::string& url, const HttpOptions& options) {
    return perform(ctx, url, options, [](CURL*) {});
}

Result<HttpResponse> HttpPost(const Context& ctx, const std::string& url, std::string_view contentType,
                              std::string_view body, const HttpOptions& options) {
    struct SlistFree {
        void operator()(curl_slist* l) const { curl_slist_free_all(l); }
    };
    // "Expect:" with no value keeps curl from waiting for a 100 Continue that
    // many small web servers never send.
    std::unique_ptr<curl_slist, SlistFree> headers(
        curl_slist_append(curl_slist_append(nullptr, fmt::format("Content-Type: {}", contentType).c_str()), "Expect:"));
    return perform(ctx, url, options, [&](CURL* e) {
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
        // The body goes to the address given or nowhere: a redirect could hand it to another host.
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    });
}

}  // namespace sonarik::net
