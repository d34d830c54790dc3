// Base64 (RFC 4648, standard alphabet with padding) through libsodium, for the
// Basic credentials the collector sends and the web front reads, and the
// script hashes of the pages' security policy.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sonarik {

std::string EncodeBase64(std::string_view bytes);
// The bytes of padded standard Base64 text; nullopt when the text is not that.
std::optional<std::string> DecodeBase64(std::string_view text);

}  // namespace sonarik
