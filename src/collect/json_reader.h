// The collector's JSON side: simdjson over a server's answer, with the repair
// that keeps one broken text (a title with a stray byte or a raw control
// character) from failing the whole answer. Internal to the collector.
#pragma once

#include <string>
#include <string_view>

#include <simdjson.h>

#include "base/error.h"

namespace sonarik::collect::json {

// The answer read into parser, whose document the element belongs to. An
// answer that is JSON but for broken text is repaired (repairJSON) and read
// again; one that is not JSON even so fails with simdjson's complaint ("json:
// ..."). A clean answer is read once and never copied here.
Result<simdjson::dom::element> parseServerJSON(simdjson::dom::parser& parser, std::string_view body);

// s as JSON that simdjson takes: text repaired by RepairUTF8 (line breaks
// kept between tokens), and inside strings a raw tab written as \t, raw LF
// and CR dropped, an escape of half a surrogate pair written as \uFFFD and a
// backslash that escapes nothing kept as text. Returns s itself when nothing
// changed, else a view of storage.
std::string_view repairJSON(std::string_view s, std::string& storage);

}  // namespace sonarik::collect::json
