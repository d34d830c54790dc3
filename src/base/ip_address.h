// IP address text read one way everywhere: the geo lookup of a listener's
// address and the web front's loopback check both call these. Strict forms
// only, so that a text the one accepts the other never reads differently.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sonarik {

using IPv6Bytes = std::array<uint8_t, 16>;

// A dotted quad filling all of s: four decimal parts of at most 255 without
// leading zeros; nullopt for anything else (no trimming, no port).
std::optional<uint32_t> ParseIPv4(std::string_view s);
// IPv6 text as RFC 4291 writes it (one "::" at most, groups of up to four hex
// digits, an optional dotted quad at the end); no zone, brackets or port.
std::optional<IPv6Bytes> ParseIPv6(std::string_view s);
// The network of an address, with nothing left that names one host: IPv4
// (also mapped into IPv6) with its last octet zeroed ("1.2.3.0"), IPv6 cut to
// its first 48 bits ("2001:db8:1::"); nullopt for any other text.
std::optional<std::string> TruncateAddress(std::string_view s);
// The IPv4 address of a dotted quad or of IPv6 text that maps one
// (::ffff:a.b.c.d or ::ffff:102:304); nullopt for anything else.
std::optional<uint32_t> ParseIPv4OrMapped(std::string_view s);

}  // namespace sonarik
