// The requests that the HTTP binding answers on the connections' reader
// thread, without the HTTP library: plain GETs, read here exactly as the
// library reads them, and their answers' header blocks written exactly as
// the library writes them, so that a client cannot tell which path answered.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "web/http.h"

namespace sonarik::web {

// The request in head (its bytes up to the blank line) when it is a GET
// that the library would read the same way and answer without anything of
// its own: no body, no range, no compression, no closing, nothing escaped
// in the path or the header values. Else nothing: the library takes it.
std::optional<Request> ReadPlainGet(std::string_view head);

// The header block the library sends ahead of a 200 answer with head's
// headers and a body of bodySize bytes on a connection that stays open
// (keepAlive: the value of its Keep-Alive header). Nothing for another status.
std::optional<std::string> PlainAnswerHead(const Response& head, size_t bodySize, std::string_view keepAlive);

}  // namespace sonarik::web
