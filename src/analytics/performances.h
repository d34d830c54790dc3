// The performances of each play, as royalty reports count them: the
// qualified sessions (at least a minimum length) of the play's stream that
// received some part of it, an overlap of more than 0 s with [start, end],
// counted from the sessions themselves. The plays come ascending by start, a
// stream's ends ascending too, and the sessions are read along with them: a
// day once a play ends after that day's earliest start (SessionDaysByStart).
// Per stream, a session has begun once a play ends after its start; those
// begun that end after a play's start received part of it. What is held is
// the sessions around the plays' moment, a day or two of them: a play longer
// than a day reads its own sessions, so that the sweep does not take in every
// day up to its end.
#pragma once

#include <cstdint>
#include <functional>
#include <queue>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analytics/period_scan.h"

namespace sonarik::analytics {

class PerformanceSweep {
public:
    PerformanceSweep(PeriodScan& scan, int64_t minSessionSec);

    // The place of a stream, for Count.
    size_t Stream(std::string_view id);
    // The performances of a play of the stream at place, from start to end
    // (Unix nanoseconds). The plays come ascending by start.
    int64_t Count(size_t stream, int64_t startNs, int64_t endNs);

private:
    // A day's sessions of one stream, (start, end) ascending by start; those
    // from next on have not begun.
    struct Chunk {
        std::vector<std::pair<int64_t, int64_t>> sessions;
        size_t next = 0;
        int64_t lastEnd = INT64_MIN;  // the latest end among them
    };
    // The ends of the sessions begun that are after the latest play's start:
    // in slots of about a minute on a wheel that goes round in 19 hours, those
    // further off in a heap. A play of a few minutes empties a few slots and
    // looks into one, where a heap of every end would be sorted all along.
    class Ends {
    public:
        // Lets go of the ends at or before t; t never goes back.
        void Through(int64_t t);
        // An end after the latest t.
        void Add(int64_t end);
        size_t Size() const { return size_; }

    private:
        static constexpr int kSlotShift = 36;  // 2^36 ns, 69 s
        static constexpr int64_t kSlots = 1024;
        std::vector<std::vector<int64_t>> slots_;  // kSlots of them from the first end on
        std::priority_queue<int64_t, std::vector<int64_t>, std::greater<>> far_;
        int64_t slot_ = INT64_MIN;  // of the latest t
        size_t size_ = 0;
    };
    struct Plays {
        std::string id;
        std::vector<Chunk> waiting;
        Ends ends;
        int64_t startNs = INT64_MIN, endNs = INT64_MIN;  // of its latest play
    };
    static constexpr ColumnSet kWant = PeriodScan::kFilterColumns | Columns({SessionColumns::kDuration});

    std::pair<int64_t, int64_t> settle(Plays& p, int64_t startNs, int64_t endNs);
    bool qualified(const SessionColumns& day, size_t row, uint32_t code) const;
    void take(const SessionColumns& day);
    int64_t countApart(const Plays& p, int64_t startNs, int64_t endNs);

    PeriodScan& scan_;
    const int64_t minSessionSec_;
    SessionDaysByStart days_;
    std::vector<Plays> streams_;
    std::vector<int32_t> placeOf_;  // a day's stream codes to streams_
    int64_t floorNs_ = INT64_MIN;    // the latest play's start: a session ended by then is of no later play
};

}  // namespace sonarik::analytics
