// The days of a period and where each comes from: a closed day (before today,
// local time) from its index, today and any later date from its JSON, and the
// open sessions from the store's live state, all in the same column form.
// A session is filed under the day of its end, so the sessions of a period
// lie in its days and in the later days whose earliest start is before its
// end, which the index headers tell without reading a column.
// Two days are held at a time, the one at work and the next one being read,
// except by the ordered walk, which holds the days whose sessions overlap the
// moment it has reached, and by a sweep along the time (SessionDaysByStart).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "analytics/columns.h"
#include "analytics/day_index.h"
#include "base/channel.h"

namespace sonarik::analytics {

// What a page asks for: the period and the stream ("" for all).
struct Selection {
    Instant from, to;
    std::string stream;
    // A period that ends before it starts holds nothing.
    bool Reversed() const { return to < from; }
};

class PeriodScan {
public:
    PeriodScan(DayIndex& index, Selection sel, Instant now);

    const Selection& selection() const { return sel_; }

    // The session day files that can hold a session of the period, in date
    // order: the days of the period; every later day whose earliest start is
    // before the period's end (a long session is filed days after it began;
    // a closed day's index header tells, today's JSON is read for it); and
    // the day before the period when its latest end is after the period's
    // start (a file named in another zone, as an import writes UTC dates). A
    // reversed period has none. Listed once per scan.
    const std::vector<DayFile>& SessionFiles();
    // Each day's sessions of SessionFiles, then the open ones (columns of want;
    // the caller filters rows with Kept).
    void SessionDays(ColumnSet want, const std::function<void(const SessionColumns&)>& fn);
    // The same of the days that can hold a session overlapping [fromNs, toNs]
    // (Unix nanoseconds), as their spans tell.
    void SessionDaysOverlapping(ColumnSet want, int64_t fromNs, int64_t toNs,
                                const std::function<void(const SessionColumns&)>& fn);
    // Each day's samples of the period's days, in date order.
    void SampleDays(ColumnSet want, const std::function<void(const SampleColumns&)>& fn);
    // Each day's runs of samples in date order, with the day's number, until
    // fn returns false (a client that left): a closed day that lies in the
    // period whole from its index, any other day made from its samples of the
    // period. Only the days after the day numbered after (a look ahead).
    void RunDaysWhile(const std::function<bool(int64_t day, const RunColumns&)>& fn, int64_t after = INT64_MIN);

    // The sessions of the selection ascending by start, equal starts in the
    // order of SessionDays; as SessionsRange lists them. fn returns false to
    // stop the walk (a page that is full, a client that left).
    void SessionsInOrder(const std::function<bool(const Session&)>& fn);

    // The code of the selection's stream in this day's texts: nothing when the
    // day has none of its sessions; kAnyStream when every stream counts.
    static constexpr uint32_t kAnyStream = UINT32_MAX;
    std::optional<uint32_t> StreamCode(const Texts& texts) const;
    // Whether the row belongs to the stream code and is a session of the
    // period: it starts before the period's end and ends after its start, so
    // that one touching the period only at an edge, with no second in it, is not.
    bool Kept(const SessionColumns& day, size_t row, uint32_t streamCode) const {
        if (streamCode != kAnyStream && day.stream[row] != streamCode) return false;
        if (day.endSec[row] < fromSec_ || (day.endSec[row] == fromSec_ && day.endNsec[row] <= fromNsec_)) return false;
        return day.startSec[row] < toSec_ || (day.startSec[row] == toSec_ && day.startNsec[row] < toNsec_);
    }

    // Columns the row filter reads.
    static constexpr ColumnSet kFilterColumns =
        Columns({SessionColumns::kStartSec, SessionColumns::kStartNsec, SessionColumns::kEndSec,
                 SessionColumns::kEndNsec, SessionColumns::kStream});

private:
    friend class SessionDaysByStart;

    // One day's kept rows in the ordered walk.
    struct Cursor {
        SessionColumns cols;
        std::vector<uint32_t> rows;  // kept rows, ascending by start
        size_t next = 0;
    };

    template <typename Cols>
    void loadDay(const DayFile& f, ColumnSet want, Cols& out);
    void loadDay(const DayFile& f, ColumnSet want, RunColumns& out);
    bool wholeIn(const RunColumns& day) const;
    bool overlaps(const SessionSpan& span) const;
    void openSessions(SessionColumns& out) const;
    void sessionDays(const std::vector<DayFile>& files, ColumnSet want,
                     const std::function<void(const SessionColumns&)>& fn);
    void keepRows(Cursor& c) const;
    template <typename Cols>
    void days(const std::vector<DayFile>& files, ColumnSet want, const std::function<bool(const Cols&)>& fn);
    // The span of each closed day of SessionFiles from its index header
    // (nothing for the others), read once on whichever thread asks first.
    const std::vector<std::optional<SessionSpan>>& closedSpans();

    DayIndex& index_;
    DayIndex::Reading reading_;  // background building waits while the page reads
    Selection sel_;
    int64_t today_;
    int64_t fromSec_, toSec_;
    int32_t fromNsec_, toNsec_;
    std::optional<std::vector<DayFile>> sessionDays_;  // SessionFiles
    std::optional<std::vector<DayFile>> runDays_;      // RunDaysWhile's, listed once
    std::once_flag spansRead_;
    // Beside sessionDays_: the spans SessionFiles read, the rest by closedSpans.
    std::vector<std::optional<SessionSpan>> closedSpans_;
};

// The session days of a scan (SessionFiles, then the open sessions) that can
// hold a session overlapping [fromNs, toNs], one at a time in the order of
// their earliest start and read on a thread of their own: a sweep along the
// time takes a day once it has come to that day's earliest start, so that
// every session that began before a moment is in the days taken by then. A
// closed day's earliest start is in its index header (read once a scan); a
// day without an index (today) is parsed first and waits in memory for its turn.
class SessionDaysByStart {
public:
    SessionDaysByStart(PeriodScan& scan, ColumnSet want, int64_t fromNs, int64_t toNs);

    // The next day whose earliest start is before ns (Unix nanoseconds), or
    // null; valid until the next call.
    const SessionColumns* NextBefore(int64_t ns);

private:
    struct Day {
        SessionColumns cols;
        int64_t firstNs = 0;
    };
    std::unique_ptr<Channel<Day, 2>> ahead_;  // none when no day can hold one
    Day* next_ = nullptr;                      // taken from ahead_, not yet handed out
};

}  // namespace sonarik::analytics
