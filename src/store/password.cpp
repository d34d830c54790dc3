// Argon2id through libsodium with its interactive limits.
#include "store/password.h"

#include <sodium.h>

namespace sonarik {

namespace {
// Runs sodium_init once, on first use, and keeps the outcome, so a failure lasts until the program
// stops. It returns 1 when libsodium was already initialised, hence >= 0.
bool ready() {
    static const bool ok = sodium_init() >= 0;
    return ok;
}
}  // namespace

bool IsStoredPasswordForm(std::string_view s) { return s.starts_with("$argon2id$v=") || s.starts_with("$argon2i$v="); }

Result<std::string> HashPassword(std::string_view plain) {
    if (!ready()) return Fail("password hashing unavailable");
    char out[crypto_pwhash_STRBYTES];
    // Draws a fresh salt on each call, so hashing one password twice gives different texts.
    if (crypto_pwhash_str(out, plain.data(), plain.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return Fail("hash password: out of memory");
    return std::string(out);
}

bool VerifyPassword(std::string_view stored, std::string_view offered) {
    // A stored plain password fails here and is never compared as text.
    if (!ready() || !IsStoredPasswordForm(stored)) return false;
    std::string s(stored);  // needs a terminated string
    return crypto_pwhash_str_verify(s.c_str(), offered.data(), offered.size()) == 0;
}

}  // namespace sonarik
