// How the machine routes answer (the JSON API under /api/ and the access
// check in front of it and /metrics): JSON bodies that no cache keeps, errors
// as {"error": message}, and the read-only guard of the API's routes.
#pragma once

#include <string>
#include <string_view>

#include "web/http.h"

namespace sonarik::web {

// /metrics and everything under /api/: what scrapers and scripts ask for.
bool MachinePath(std::string_view path);

// 200 with a JSON body (a line feed is added), never stored by caches.
void SendJSON(Response& w, std::string body);
// The status with the body {"error": message}.
void JSONError(Response& w, int status, std::string_view message);

// True for GET and HEAD; otherwise false with 405 (Allow: GET, HEAD) in w.
bool ReadOnlyRequest(Response& w, const Request& r);

}  // namespace sonarik::web
