// The performances of each play, as royalty reports count them: the
// qualified sessions (at least a minimum length) of the play's stream that
// received some part of it, an overlap of more than 0 s with [start, end],
// counted from the sessions themselves. A stream's plays follow one another,
// so their starts and ends are both ascending: each session finds the plays
// it overlaps by two binary searches and adds 1 to that range of plays as a
// difference (+1 at the first, -1 after the last), so one pass over the
// sessions costs sessions x log(plays), never sessions x plays.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "analytics/period_scan.h"

namespace sonarik::analytics {

class PerformanceCount {
public:
    // The place of a stream, for AddPlay.
    size_t Stream(std::string_view id);
    // A play of the stream at place, from start to end (Unix nanoseconds),
    // given per stream in start order.
    void AddPlay(size_t stream, int64_t startNs, int64_t endNs);
    // One pass over the sessions of the scan's selection.
    void CountSessions(PeriodScan& scan, int64_t minSessionSec);
    // The count of the stream's next play, in the order they were added.
    int64_t Next(std::string_view stream);

private:
    struct Plays {
        std::string stream;
        std::vector<int64_t> startNs, endNs;  // ascending
        std::vector<int64_t> counts;          // differences, then (after CountSessions) the counts
        size_t next = 0;
    };
    std::vector<Plays> streams_;
};

}  // namespace sonarik::analytics
