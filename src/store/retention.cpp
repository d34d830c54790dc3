// Applied retention: with "delete history older than the retention period" on,
// the day files dated more than retention_days before today go, at start and
// after every local midnight. Off by default, since installations moving from
// the older program rely on nothing being deleted by itself.
#include <mutex>
#include <set>

#include "base/files.h"
#include "store/store.h"

namespace sonarik {

namespace {

int64_t dayOf(const Instant& t) {
    const CivilTime c = t.Civil();
    return DaysFromCivil(c.year, c.month, c.day);
}

std::optional<int64_t> firstKeptAt(const Settings& s, const Instant& now) {
    // Below one day retention would take today's recording as it is written.
    if (s.RetentionDays < 1) return std::nullopt;
    return dayOf(now) - s.RetentionDays;
}

}  // namespace

std::optional<int64_t> Store::RetentionFirstKept() const { return firstKeptAt(GetSettings(), clock_()); }

int64_t Store::ExpiredDays() const {
    const auto firstKept = RetentionFirstKept();
    if (!firstKept) return 0;
    std::set<std::string> dates;
    for (const char* kind : {kSamplesDir, kSessionsDir})
        for (const std::string& name : days_.NamesBefore(*firstKept, kind)) dates.insert(name);
    return static_cast<int64_t>(dates.size());
}

int64_t Store::ApplyRetention() {
    std::unique_lock lock(mu_);
    const auto firstKept = firstKeptAt(cfg_.settings, clock_());
    if (!cfg_.settings.DeleteOldHistory || !firstKept) return 0;
    std::vector<std::string> expired;
    for (const char* kind : {kSamplesDir, kSessionsDir})
        for (const std::string& name : days_.NamesBefore(*firstKept, kind)) expired.push_back(JoinPath(kind, name));
    if (expired.empty()) return 0;
    removeHistoryLocked(expired, "retention");
    return static_cast<int64_t>(expired.size());
}

Instant Store::NextRetentionRun() const {
    return Instant::FromLocalCivil(CivilFromDays(dayOf(clock_()) + 1));
}

}  // namespace sonarik
