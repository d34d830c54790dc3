// Access control: which paths the optional Basic-auth login guards, the
// check of offered credentials, and the throttle of wrong logins. Argon2id
// verification is slow on purpose (about 0.25 s), so credentials that passed
// are remembered, keyed by a hash of what was offered and the stored login.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "model/records.h"
#include "web/http.h"

namespace sonarik::web {

inline constexpr const char* kRealm = "Sonarik Config";

// "/config", anything under "/config/", and "/diag", as received.
bool Protected(std::string_view path);
// What stays open while every page is behind the login: the logo and the style sheet.
bool OpenUnderLogin(std::string_view path);

class LoginCache {
public:
    // True when the credentials pass for the login in s: the user name byte
    // for byte, the password against the stored hash (only "" when none is
    // stored). User and password are judged together and the hash is always
    // verified, so the time taken does not tell whether the user name was right.
    bool Passes(const Settings& s, const BasicCredentials& offered);

private:
    using Digest = std::array<unsigned char, 32>;
    static constexpr size_t kMaxRemembered = 256;

    std::mutex mu_;
    std::set<Digest> passed_;
};

// Wrong logins per client address: after kMaxFailures within a minute the
// address waits, first a minute, then twice as long at each further lockout
// (at most an hour). A success forgives the address.
class LoginThrottle {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kMaxFailures = 5;

    // Whole seconds the address must still wait; 0 when it may try now.
    int64_t RetryAfter(const std::string& addr, Clock::time_point now);
    // Records a wrong login; returns the wait it starts (0 when none).
    int64_t Failed(const std::string& addr, Clock::time_point now);
    void Succeeded(const std::string& addr);

private:
    struct Record {
        Clock::time_point windowStart;
        int failures = 0;
        int lockouts = 0;
        Clock::time_point lockedUntil;
        Clock::time_point lastFailure;
    };
    static constexpr size_t kMaxAddresses = 4096;
    void forgetStale(Clock::time_point now);

    std::mutex mu_;
    std::map<std::string, Record> byAddr_;
};

}  // namespace sonarik::web
