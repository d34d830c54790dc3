// Access control of the configuration pages: which paths the optional
// Basic-auth login guards, and the check of offered credentials. Argon2id
// verification is slow on purpose (about 0.25 s), so credentials that passed
// are remembered, keyed by a hash of what was offered and the stored login.
#pragma once

#include <array>
#include <mutex>
#include <set>
#include <string_view>

#include "model/records.h"
#include "web/http.h"

namespace sonarik::web {

inline constexpr const char* kRealm = "Sonarik Config";

// "/config", anything under "/config/", and "/diag", as received.
bool Protected(std::string_view path);

class LoginCache {
public:
    // True when the credentials pass for the login in s: the user name byte
    // for byte, the password against the stored hash (only "" when none is stored).
    bool Passes(const Settings& s, const BasicCredentials& offered);

private:
    using Digest = std::array<unsigned char, 32>;
    static constexpr size_t kMaxRemembered = 256;

    std::mutex mu_;
    std::set<Digest> passed_;
};

}  // namespace sonarik::web
