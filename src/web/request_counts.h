// The answers the web front has given since start, counted by route and
// status: the metrics' HTTP request counters. A route is a path of the route
// table or a name standing for a group of them, never a client's own path,
// so the number of counters stays bounded whatever clients ask for.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace sonarik::web {

class RequestCounts {
public:
    void Add(std::string_view route, int status);

    struct Count {
        std::string route;
        int status = 0;
        int64_t answers = 0;
    };
    // Every counter, by route and then status.
    std::vector<Count> All() const;

private:
    // Every page request counts: an existing counter is found under a shared
    // lock and moved on its own, so that the pool's threads do not queue up
    // here; only a new route or status takes the lock alone.
    mutable std::shared_mutex mu_;
    std::map<std::string, std::map<int, std::atomic<int64_t>>, std::less<>> counts_;
};

}  // namespace sonarik::web
