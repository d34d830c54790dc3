// HttpGet and HttpPost: the program's one HTTP client. The collector's status
// pages, the geo database download and the alert webhook go through it, so proxies (from the
// environment), certificate checks, redirects (http and https only), the
// time limit, the body cap and prompt cancellation by the stop token are
// decided here once.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace sonarik::net {

struct BasicAuth {
    std::string user;
    std::string password;
};

// What a body longer than HttpOptions::maxBody does to the request.
enum class OverCap {
    Truncate,  // the first maxBody bytes are the body, HttpResponse::truncated says so
    Fail,      // the request fails with "body larger than N bytes"
};

struct HttpOptions {
    std::string userAgent;
    // Sent with the first request, an empty password included.
    std::optional<BasicAuth> basicAuth;
    // Checked while the body arrives: a chunked answer announces no length.
    size_t maxBody = size_t{1} << 20;
    OverCap overCap = OverCap::Fail;
    // The whole request, redirects included; the Context's deadline, when
    // earlier, ends it sooner.
    std::chrono::milliseconds timeLimit{30'000};
    // Asks for a gzip content encoding and undoes it; the cap counts the
    // decoded bytes.
    bool acceptGzip = false;
    // When set, the body is handed over here piece by piece instead of being
    // collected into HttpResponse::body.
    std::function<void(std::string_view)> sink;
};

struct HttpResponse {
    // Status of the final answer. Only a 200 answer's body is read: neither
    // caller has a use for another one, and it may be large.
    long status = 0;
    std::string body;
    bool truncated = false;
};

// GET url. Fails on a transport error (curl's message), a stop ("request
// cancelled"), a deadline already past, or a body over the cap with
// OverCap::Fail. A status other than 200 is not a failure here.
Result<HttpResponse> HttpGet(const Context& ctx, const std::string& url, const HttpOptions& options);

// POST body as contentType to url; fails as HttpGet does. Redirects are not
// followed (a 3xx is the answer), so the body never reaches another address.
Result<HttpResponse> HttpPost(const Context& ctx, const std::string& url, std::string_view contentType,
                              std::string_view body, const HttpOptions& options);

}  // namespace sonarik::net
