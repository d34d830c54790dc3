// The login: which paths it guards, the check of credentials and the
// throttle of wrong ones.
#include "web/access.h"

#include <algorithm>

#include <sodium.h>

#include "store/password.h"

namespace sonarik::web {

bool Protected(std::string_view path) { return path == "/config" || path.starts_with("/config/") || path == "/diag"; }

bool OpenUnderLogin(std::string_view path) { return path == "/logo.png" || path == "/style.css"; }

namespace {

using Digest = std::array<unsigned char, 32>;

// Length-prefixed parts, so that no two different inputs hash alike.
Digest digestOf(std::initializer_list<std::string_view> parts) {
    Digest out{};
    crypto_generichash_state h;
    crypto_generichash_init(&h, nullptr, 0, out.size());
    for (std::string_view part : parts) {
        uint64_t n = part.size();
        crypto_generichash_update(&h, reinterpret_cast<const unsigned char*>(&n), sizeof n);
        crypto_generichash_update(&h, reinterpret_cast<const unsigned char*>(part.data()), part.size());
    }
    crypto_generichash_final(&h, out.data(), out.size());
    return out;
}

// A stored form no password matches in practice, verified when nothing is
// stored so that every check costs one verification.
const std::string& dummyStored() {
    static const std::string stored = HashPassword("sonarik: no password is stored").value_or("");
    return stored;
}

}  // namespace

bool LoginCache::Passes(const Settings& s, const BasicCredentials& offered) {
    static const bool sodiumReady = sodium_init() >= 0;
    if (!sodiumReady) return false;
    const Digest offeredUser = digestOf({offered.user}), storedUser = digestOf({s.DashboardUser});
    const bool userOK = sodium_memcmp(offeredUser.data(), storedUser.data(), offeredUser.size()) == 0;
    const Digest key = digestOf({offered.user, offered.password, s.DashboardPass});
    {
        std::lock_guard lock(mu_);
        // Only right credentials are ever remembered: a hit tells nothing new.
        if (passed_.count(key)) return true;
    }
    bool passOK;
    if (s.DashboardPass.empty()) {
        (void)VerifyPassword(dummyStored(), offered.password);
        passOK = offered.password.empty();
    } else {
        passOK = VerifyPassword(s.DashboardPass, offered.password);
    }
    if (!userOK || !passOK) return false;
    std::lock_guard lock(mu_);
    if (passed_.size() >= kMaxRemembered) passed_.clear();
    passed_.insert(key);
    return true;
}

namespace {

constexpr auto kWindow = std::chrono::minutes(1);
constexpr auto kFirstLockout = std::chrono::minutes(1);
constexpr auto kLongestLockout = std::chrono::hours(1);

int64_t secondsUntil(LoginThrottle::Clock::time_point when, LoginThrottle::Clock::time_point now) {
    if (when <= now) return 0;
    // Rounded up: a client that waits the whole seconds it was told may try again.
    return std::chrono::ceil<std::chrono::seconds>(when - now).count();
}

}  // namespace

int64_t LoginThrottle::RetryAfter(const std::string& addr, Clock::time_point now) {
    std::lock_guard lock(mu_);
    auto it = byAddr_.find(addr);
    return it == byAddr_.end() ? 0 : secondsUntil(it->second.lockedUntil, now);
}

int64_t LoginThrottle::Failed(const std::string& addr, Clock::time_point now) {
    std::lock_guard lock(mu_);
    if (byAddr_.size() >= kMaxAddresses) forgetStale(now);
    Record& r = byAddr_[addr];
    // An address quiet for the longest lockout starts afresh.
    if (r.failures + r.lockouts > 0 && now - r.lastFailure > kLongestLockout) r = Record{};
    r.lastFailure = now;
    if (r.failures == 0 || now - r.windowStart > kWindow) {
        r.windowStart = now;
        r.failures = 0;
    }
    if (++r.failures < kMaxFailures) return 0;
    auto lockout = std::min<Clock::duration>(kFirstLockout * (int64_t{1} << std::min(r.lockouts, 10)),
                                             kLongestLockout);
    r.lockouts++;
    r.failures = 0;
    r.lockedUntil = now + lockout;
    return secondsUntil(r.lockedUntil, now);
}

void LoginThrottle::Succeeded(const std::string& addr) {
    std::lock_guard lock(mu_);
    byAddr_.erase(addr);
}

void LoginThrottle::forgetStale(Clock::time_point now) {
    std::erase_if(byAddr_, [&](const auto& kv) {
        return now - kv.second.lastFailure > kLongestLockout && kv.second.lockedUntil <= now;
    });
    // Still full (many addresses failing at once): make room anyway.
    while (byAddr_.size() >= kMaxAddresses) byAddr_.erase(byAddr_.begin());
}

}  // namespace sonarik::web
