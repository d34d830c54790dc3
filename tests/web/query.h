// Requests and local instants as the statistics tests write them: a query
// string parsed as the server parses it, the front's answer to a GET of it,
// and a wall-clock time in the test's zone.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/instant.h"
#include "web/http.h"
#include "web/server.h"

namespace sonarik::testing {

inline web::Request query(std::string raw) {
    web::Request r;
    r.rawQuery = std::move(raw);
    r.query = web::ParseQuery(r.rawQuery);
    return r;
}

// The front's status and body for a GET of path?q from this machine, a
// streamed body read whole.
inline std::pair<int, std::string> serveGet(web::Server& server, const std::string& path, const std::string& q) {
    web::Request r = query(q);
    r.method = "GET";
    r.path = path;
    r.headers.emplace("Host", "127.0.0.1");
    web::Response w;
    server.ServeHTTP(w, r);
    std::string body = w.body;
    if (w.stream) w.stream([&](std::string_view b) {
        body += b;
        return true;
    });
    return {w.status, body};
}

inline Instant local(int y, int mo, int d, int h = 0, int mi = 0) {
    return Instant::FromLocalCivil({y, mo, d, h, mi, 0});
}

}  // namespace sonarik::testing
