// Percent-encoding (RFC 3986) written once for every URL the program builds or
// reads: query values and form bodies, redirect locations, the messages that
// travel back in a redirect's query, and URLs the page templates write.
#pragma once

#include <string>
#include <string_view>

namespace sonarik {

// How a blank is written: %20 in paths and most URLs, "+" in the form
// encoding of query strings and form bodies (application/x-www-form-urlencoded).
enum class Blank { kPercent, kPlus };

// s with every byte written as %XX (upper-case hex) except the unreserved
// characters (ASCII letters and digits, - . _ ~) and those listed in keep.
std::string PercentEncode(std::string_view s, std::string_view keep = {}, Blank blank = Blank::kPercent);
// Each %XX replaced by its byte (and "+" by a blank with Blank::kPlus); an
// escape that is not two hex digits stays as it is.
std::string PercentDecode(std::string_view s, Blank blank = Blank::kPercent);

}  // namespace sonarik
