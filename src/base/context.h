// Context: what a request needs to know about its caller's patience: a stop
// token fired at shutdown and an optional deadline. The poll loop passes one
// without a deadline; the connection test passes one 25 seconds ahead.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>

namespace sonarik {

struct Context {
    using Clock = std::chrono::steady_clock;

    std::stop_token stop;
    std::optional<Clock::time_point> deadline;

    bool Cancelled() const { return stop.stop_requested(); }
    bool Expired() const { return deadline && Clock::now() >= *deadline; }
    // The earlier of the deadline and now + limit.
    Clock::time_point DeadlineWithin(Clock::duration limit) const {
        auto t = Clock::now() + limit;
        return deadline && *deadline < t ? *deadline : t;
    }
};

}  // namespace sonarik
