// The login of the configuration pages.
#include "web/access.h"

#include <sodium.h>

#include "store/password.h"

namespace sonarik::web {

bool Protected(std::string_view path) { return path == "/config" || path.starts_with("/config/") || path == "/diag"; }

bool LoginCache::Passes(const Settings& s, const BasicCredentials& offered) {
    if (offered.user != s.DashboardUser) return false;
    if (s.DashboardPass.empty()) return offered.password.empty();

    static const bool sodiumReady = sodium_init() >= 0;
    if (!sodiumReady) return false;
    // Length-prefixed parts, so that no two different inputs hash alike.
    Digest key{};
    crypto_generichash_state h;
    crypto_generichash_init(&h, nullptr, 0, key.size());
    for (std::string_view part : {std::string_view(offered.user), std::string_view(offered.password),
                                  std::string_view(s.DashboardPass)}) {
        uint64_t n = part.size();
        crypto_generichash_update(&h, reinterpret_cast<const unsigned char*>(&n), sizeof n);
        crypto_generichash_update(&h, reinterpret_cast<const unsigned char*>(part.data()), part.size());
    }
    crypto_generichash_final(&h, key.data(), key.size());
    {
        std::lock_guard lock(mu_);
        if (passed_.count(key)) return true;
    }
    if (!VerifyPassword(s.DashboardPass, offered.password)) return false;
    std::lock_guard lock(mu_);
    if (passed_.size() >= kMaxRemembered) passed_.clear();
    passed_.insert(key);
    return true;
}

}  // namespace sonarik::web
