// Reading the range bounds of the geo database's CSV layouts: an address as
// base reads it (dotted IPv4, or IPv6 text that maps IPv4) or a decimal
// integer below 2^32, as the integer layouts write the start and end.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace sonarik::geo {

// A range bound: trimmed, then a decimal integer below 2^32 or an address as
// ParseIPv4OrMapped reads it; nullopt otherwise.
std::optional<uint32_t> parseBound(std::string_view s);

}  // namespace sonarik::geo
