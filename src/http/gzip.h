// Compression of cached answers: a body is gzip-compressed once, when it is
// made, and each client gets the copy it can read (Accept-Encoding).
#pragma once

#include <string>
#include <string_view>

#include "http/message.h"

namespace sonarik::http {

// body as a gzip member (RFC 1952), at zlib's default level.
std::string Gzip(std::string_view body);

// The request's Accept-Encoding names gzip (or "*") with a weight above 0.
bool AcceptsGzip(const Request& r);

}  // namespace sonarik::http
