// RequestCounts: one counter per route and status, each moved on its own.
#include "web/request_counts.h"

namespace sonarik::web {

void RequestCounts::Add(std::string_view route, int status) {
    {
        // Under the shared lock no entry can be added, so the iterators hold; the counter is
        // atomic because several threads may move it at once.
        std::shared_lock lock(mu_);
        if (auto r = counts_.find(route); r != counts_.end()) {
            if (auto c = r->second.find(status); c != r->second.end()) {
                c->second.fetch_add(1, std::memory_order_relaxed);
                return;
            }
        }
    }
    // The shared lock is gone by now and another thread may have added the route meanwhile, so the
    // search starts again.
    std::unique_lock lock(mu_);
    auto r = counts_.find(route);
    if (r == counts_.end()) r = counts_.try_emplace(std::string(route)).first;
    // A new status starts at zero.
    r->second[status].fetch_add(1, std::memory_order_relaxed);
}

std::vector<RequestCounts::Count> RequestCounts::All() const {
    std::shared_lock lock(mu_);
    std::vector<Count> out;
    for (const auto& [route, byStatus] : counts_)
        for (const auto& [status, answers] : byStatus)
            out.push_back(Count{route, status, answers.load(std::memory_order_relaxed)});
    return out;
}

}  // namespace sonarik::web
