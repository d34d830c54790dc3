// Range bounds: integers read here, addresses by base's one IP parser, so a
// bound and a looked-up address never disagree on what an address is.
#include "geo/ip_address.h"

#include "base/ip_address.h"
#include "base/text.h"

namespace sonarik::geo {

std::optional<uint32_t> parseBound(std::string_view s) {
    s = TrimSpace(s);
    if (s.empty()) return std::nullopt;
    bool digits_only = true;
    for (char c : s) {
        if (c < '0' || c > '9') {
            digits_only = false;
            break;
        }
    }
    if (!digits_only) return ParseIPv4OrMapped(s);
    uint64_t v = 0;
    for (char c : s) {
        v = v * 10 + static_cast<uint64_t>(c - '0');
        if (v > 0xFFFFFFFFu) return std::nullopt;
    }
    return static_cast<uint32_t>(v);
}

}  // namespace sonarik::geo
