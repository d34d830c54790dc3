// Reading addresses and range bounds: dotted-decimal IPv4 text, IPv6 text that
// maps an IPv4 address (::ffff:a.b.c.d or ::ffff:102:304), and for bounds also
// decimal integers below 2^32. Other IPv6 addresses are not read. Also the
// white-space trim shared by the CSV loader and Lookup.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace sonarik::geo {

// s without leading and trailing white space (ASCII and Unicode spaces).
std::string_view trimSpace(std::string_view s);

// The 32-bit value of an IPv4 address or of an IPv6 address that maps one;
// nullopt for anything else. s is taken as it is, not trimmed.
std::optional<uint32_t> parseIPv4(std::string_view s);

// A range bound: trimmed, then a decimal integer below 2^32 or an address as
// parseIPv4 reads it; nullopt otherwise.
std::optional<uint32_t> parseBound(std::string_view s);

}  // namespace sonarik::geo
