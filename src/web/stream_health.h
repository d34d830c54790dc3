// Whether a stream's figures are current. A stream is stale when its last
// successful poll (before its first one, the program's start) lies more than
// three poll intervals back: the server has been failing, or polls have
// stopped landing at all. Disabled streams are not polled and never stale.
#pragma once

#include <cstdint>
#include <optional>

#include "base/instant.h"
#include "store/store.h"

namespace sonarik::web {

inline constexpr int64_t kStaleIntervals = 3;

struct StreamHealth {
    bool stale = false;
    // When the stream turns stale unless a poll succeeds first; nothing when
    // it is stale already or is not polled.
    std::optional<Instant> staleAt;
};

// The health of s at now, with polls every pollSeconds since started.
StreamHealth HealthOf(const LiveStreamState& s, int64_t pollSeconds, const Instant& now, const Instant& started);

}  // namespace sonarik::web
