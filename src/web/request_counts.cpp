// RequestCounts: one counter per route and status under a mutex.
#include "web/request_counts.h"

namespace sonarik::web {

void RequestCounts::Add(std::string_view route, int status) {
    std::lock_guard lock(mu_);
    counts_[{std::string(route), status}] += 1;
}

std::vector<RequestCounts::Count> RequestCounts::All() const {
    std::lock_guard lock(mu_);
    std::vector<Count> out;
    out.reserve(counts_.size());
    for (const auto& [key, answers] : counts_) out.push_back(Count{key.first, key.second, answers});
    return out;
}

}  // namespace sonarik::web
