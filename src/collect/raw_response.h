// The pure half of the hand-made HTTP exchange (rawGet): the request it
// writes byte for byte, and a whole raw answer taken apart.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "collect/collector.h"
#include "model/records.h"

namespace sonarik::collect {

// Takes a whole raw answer apart: header end (CRLFCRLF, else LFLF), status
// from the second field of the first line, chunked body decoded.
Result<RawResponse> parseRawResponse(std::string_view raw);
// The request rawGet writes, byte for byte.
std::string rawRequest(std::string_view path, std::string_view hostPort, std::string_view ua,
                       const Stream* authFor);

}  // namespace sonarik::collect
