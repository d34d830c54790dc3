// The web front on the HTTP server: every request goes to ServeHTTP; the
// bound address decides which Host names the front accepts.
#include "web/http_server.h"

#include <fmt/format.h>

#include "web/router.h"

namespace sonarik::web {

HttpServer::HttpServer(Server& front)
    : front_(front), http_([&front](http::Response& w, http::Request& r) { front.ServeHTTP(w, r); }) {}

Status HttpServer::Bind(const std::string& addr) {
    if (auto bound = http_.Bind(addr); !bound) return bound;
    front_.SetLoopbackOnly(LoopbackHost(http_.Host()));
    return Ok();
}

std::string HttpServer::URL() const {
    const std::string& host = http_.Host();
    // An IPv6 address in a URL stands in brackets.
    const bool v6 = host.find(':') != std::string::npos;
    return fmt::format("http://{}{}{}:{}", v6 ? "[" : "", host, v6 ? "]" : "", http_.Port());
}

}  // namespace sonarik::web
