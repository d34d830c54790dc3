// Base64 by libsodium, already linked for the password hashes, so that the
// program carries no alphabet table of its own.
#include "base/base64.h"

#include <sodium.h>

namespace sonarik {

namespace {

constexpr int kVariant = sodium_base64_VARIANT_ORIGINAL;

}  // namespace

std::string EncodeBase64(std::string_view bytes) {
    // The encoded length counts the terminating NUL that sodium_bin2base64 writes.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), kVariant), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      kVariant);
    out.pop_back();
    return out;
}

std::optional<std::string> DecodeBase64(std::string_view text) {
    std::string out(text.size(), '\0');
    size_t len = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &len, nullptr, kVariant) != 0)
        return std::nullopt;
    out.resize(len);
    return out;
}

}  // namespace sonarik
