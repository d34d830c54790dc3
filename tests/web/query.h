// Requests and local instants as the statistics tests write them: a query
// string parsed as the server parses it, and a wall-clock time in the test's zone.
#pragma once

#include <string>

#include "base/instant.h"
#include "web/http.h"

namespace sonarik::testing {

inline web::Request query(std::string raw) {
    web::Request r;
    r.rawQuery = std::move(raw);
    r.query = web::ParseQuery(r.rawQuery);
    return r;
}

inline Instant local(int y, int mo, int d, int h = 0, int mi = 0) {
    return Instant::FromLocalCivil({y, mo, d, h, mi, 0});
}

}  // namespace sonarik::testing
