// Making the API token, its stored form, and the check of an offered one.
#include "web/api_token.h"

#include <array>

#include <sodium.h>

namespace sonarik::web {

namespace {

constexpr std::string_view kStoredPrefix = "blake2b:";
// A prefix that tells secret scanners, and people, what the text is.
constexpr std::string_view kTokenPrefix = "sonarik_";

using Digest = std::array<unsigned char, 32>;

Digest digestOf(std::string_view token) {
    Digest out{};
    crypto_generichash(out.data(), out.size(), reinterpret_cast<const unsigned char*>(token.data()), token.size(),
                       nullptr, 0);
    return out;
}

std::string storedForm(std::string_view token) {
    const Digest d = digestOf(token);
    std::string hex(d.size() * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), d.data(), d.size());
    hex.pop_back();
    return std::string(kStoredPrefix) + hex;
}

}  // namespace

Result<NewAPIToken> MakeAPIToken() {
    if (sodium_init() < 0) return Fail("api token: libsodium does not start");
    std::array<unsigned char, 32> random{};
    randombytes_buf(random.data(), random.size());
    constexpr int kVariant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
    std::string text(sodium_base64_ENCODED_LEN(random.size(), kVariant), '\0');
    sodium_bin2base64(text.data(), text.size(), random.data(), random.size(), kVariant);
    text.resize(text.find('\0'));
    NewAPIToken made;
    made.token = std::string(kTokenPrefix) + text;
    made.stored = storedForm(made.token);
    return made;
}

bool APITokenMatches(std::string_view stored, std::string_view offered) {
    if (sodium_init() < 0 || !stored.starts_with(kStoredPrefix)) return false;
    const std::string want = storedForm(offered);
    // Both are hex digests of one length; compared without an early exit.
    return want.size() == stored.size() && sodium_memcmp(want.data(), stored.data(), want.size()) == 0;
}

}  // namespace sonarik::web
