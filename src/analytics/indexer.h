// Indexer: the owner of the day index and of the low-priority thread that
// keeps it built: at start and after each change of the local date it indexes
// every closed day that has no current index, and removes the index files of
// days that are gone. It runs at the operating system's lower priority, and
// between two days it rests as
// long as the last one took and waits while a page reads, so that polls and
// pages keep the processor first. Pages build what they miss on demand.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <thread>

#include "analytics/day_index.h"

namespace sonarik::analytics {

struct IndexProgress {
    int64_t indexed = 0;  // closed day files with a current index, at the last pass
    int64_t total = 0;    // closed day files (sessions and samples)
    bool building = false;
};

class Indexer {
public:
    explicit Indexer(const Store& st) : index_(st) {}
    ~Indexer() { Stop(); }
    Indexer(const Indexer&) = delete;
    Indexer& operator=(const Indexer&) = delete;

    DayIndex& Index() { return index_; }

    // Starts the thread; the clock gives the local "today" (tests pin it).
    void Start(std::function<Instant()> clock = Instant::Now);
    // Ends the thread after the day it is building.
    void Stop();
    // Asks for a pass now (after an import or a restore, say).
    void Wake();
    IndexProgress Progress() const;

private:
    void run(std::stop_token stop);
    // One pass over the closed days; false when stopped midway.
    bool pass(std::stop_token& stop, int64_t today);
    // Sleeps up to d, or until woken or stopped; true when woken or stopped.
    bool rest(std::stop_token& stop, std::chrono::nanoseconds d);

    DayIndex index_;
    std::function<Instant()> clock_;
    mutable std::mutex mu_;
    std::condition_variable_any cv_;
    bool woken_ = false;
    IndexProgress progress_;
    std::jthread thread_;
};

}  // namespace sonarik::analytics
