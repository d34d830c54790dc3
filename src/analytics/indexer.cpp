// The background building of the day index (see indexer.h).
#include "analytics/indexer.h"

#include <algorithm>

#include "platform/process.h"

namespace sonarik::analytics {

namespace {

int64_t localDay(const Instant& t) {
    const CivilTime c = t.InLocal().Civil();
    return DaysFromCivil(c.year, c.month, c.day);
}

// How often the thread looks whether the local date has changed.
constexpr std::chrono::seconds kDateCheck{30};
// The longest rest between two days, however long the last one took.
constexpr std::chrono::seconds kMaxRest{2};

}  // namespace

void Indexer::Start(std::function<Instant()> clock) {
    clock_ = std::move(clock);
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

void Indexer::Stop() {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    cv_.notify_all();
    thread_.join();
}

void Indexer::Wake() {
    {
        std::lock_guard lock(mu_);
        woken_ = true;
    }
    cv_.notify_all();
}

IndexProgress Indexer::Progress() const {
    std::lock_guard lock(mu_);
    return progress_;
}

bool Indexer::rest(std::stop_token& stop, std::chrono::nanoseconds d) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, stop, d, [&] { return woken_; });
    return woken_ || stop.stop_requested();
}

void Indexer::run(std::stop_token stop) {
    LowerThreadPriority();
    int64_t done = INT64_MIN;  // the day whose closed days were last indexed
    while (!stop.stop_requested()) {
        const int64_t today = localDay(clock_());
        bool again = false;
        {
            std::lock_guard lock(mu_);
            again = woken_;
            woken_ = false;
        }
        if ((today != done || again) && pass(stop, today)) done = today;
        rest(stop, kDateCheck);
    }
}

bool Indexer::pass(std::stop_token& stop, int64_t today) {
    std::vector<std::pair<Kind, DayFile>> closed;
    for (Kind kind : {Kind::Sessions, Kind::Samples, Kind::Plays}) {
        std::vector<DayFile> files = AllDayFiles(index_.store(), kind);
        index_.RemoveOrphans(kind, files);
        for (DayFile& f : files)
            if (f.day < today) closed.emplace_back(kind, std::move(f));
    }
    {
        std::lock_guard lock(mu_);
        progress_ = {0, static_cast<int64_t>(closed.size()), true};
    }
    for (const auto& [kind, f] : closed) {
        if (stop.stop_requested()) return false;
        index_.WaitWhileReading(stop);
        const auto started = std::chrono::steady_clock::now();
        const bool built = index_.Ensure(kind, f);
        {
            std::lock_guard lock(mu_);
            progress_.indexed += 1;
        }
        // Rest as long as the build took: at most half of one processor.
        if (built) {
            const auto took = std::chrono::steady_clock::now() - started;
            std::unique_lock lock(mu_);
            cv_.wait_for(lock, stop, std::min<std::chrono::nanoseconds>(took, kMaxRest), [] { return false; });
        }
    }
    std::lock_guard lock(mu_);
    progress_.building = false;
    return true;
}

}  // namespace sonarik::analytics
