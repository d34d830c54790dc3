// Walking the days of a period (see period_scan.h).
#include "analytics/period_scan.h"

#include <algorithm>
#include <memory>
#include <queue>
#include <tuple>
#include <type_traits>
#include <utility>

#include "analytics/index_builder.h"
#include "analytics/runs.h"
#include "base/channel.h"

namespace sonarik::analytics {

// The bounds are read from sel_, since sel has been moved from, so sel_ must be declared before
// them.
PeriodScan::PeriodScan(DayIndex& index, Selection sel, Instant now)
    : index_(index),
      reading_(index),
      sel_(std::move(sel)),
      fromSec_(sel_.from.UnixSeconds()),
      toSec_(sel_.to.UnixSeconds()),
      fromNsec_(sel_.from.Nanos()),
      toNsec_(sel_.to.Nanos()) {
    const CivilTime c = now.InLocal().Civil();
    today_ = DaysFromCivil(c.year, c.month, c.day);
}

// Codes belong to one dictionary, so the stream is looked up anew for each day. No value means
// that the day does not hold the stream, and keepRows then keeps nothing.
std::optional<uint32_t> PeriodScan::StreamCode(const Texts& texts) const {
    if (sel_.stream.empty()) return kAnyStream;
    return texts.Find(sel_.stream);
}

// Only days before today go through the index, as today's file can still change and would make its
// index stale. Parsing fills every column, whatever want says.
template <typename Cols>
void PeriodScan::loadDay(const DayFile& f, ColumnSet want, Cols& out) {
    if (f.day < today_) index_.Load(f, want, out);
    else ParseDay(index_.store(), f.day, out);
}

bool PeriodScan::wholeIn(const RunColumns& day) const {
    for (size_t i = 0; i < day.Rows(); ++i) {
        if (std::tie(day.startSec[i], day.startNsec[i]) < std::tie(fromSec_, fromNsec_)) return false;
        if (std::tie(toSec_, toNsec_) < std::tie(day.lastSec[i], day.lastNsec[i])) return false;
    }
    return true;
}

void PeriodScan::loadDay(const DayFile& f, ColumnSet, RunColumns& out) {
    if (f.day < today_) {
        index_.Load(f, kAllColumns, out);
        if (wholeIn(out)) return;
    }
    SampleColumns samples;
    loadDay(f, kAllColumns, samples);
    RunsOf(samples, sel_.from, sel_.to, out);
}

namespace {

// Whether the day's sessions can overlap [fromNs, toNs] by more than 0 s.
bool spanOverlaps(const SessionSpan& span, int64_t fromNs, int64_t toNs) {
    return NanosOf(span.firstSec, span.firstNsec) < toNs && fromNs < NanosOf(span.lastSec, span.lastNsec);
}

int64_t dayOf(const Instant& t) {
    const CivilTime c = t.Civil();
    return DaysFromCivil(c.year, c.month, c.day);
}

}  // namespace

bool PeriodScan::overlaps(const SessionSpan& span) const {
    return spanOverlaps(span, NanosOf(fromSec_, fromNsec_), NanosOf(toSec_, toNsec_));
}

const std::vector<DayFile>& PeriodScan::SessionFiles() {
    if (sessionDays_) return *sessionDays_;
    sessionDays_.emplace();
    if (sel_.Reversed()) return *sessionDays_;
    // The days of the period are named in the zone of its bounds, as the
    // store names the files of live data. Only the day before is looked at:
    // a file two days before the period's start would have to be named in a
    // zone more than 24 hours away from the bounds' own.
    const int64_t first = dayOf(sel_.from), last = dayOf(sel_.to);
    for (DayFile& f : AllDayFiles(index_.store(), Kind::Sessions)) {
        if (f.day < first - 1) continue;
        std::optional<SessionSpan> closed;  // kept, so that closedSpans reads no header twice
        if (f.day < first || f.day > last) {
            const SessionSpan span = f.day < today_ ? index_.Span(f) : index_.OpenDaySpan(f);
            if (!overlaps(span)) continue;
            if (f.day < today_) closed = span;
        }
        sessionDays_->push_back(std::move(f));
        closedSpans_.push_back(closed);
    }
    return *sessionDays_;
}

const std::vector<std::optional<SessionSpan>>& PeriodScan::closedSpans() {
    std::call_once(spansRead_, [&] {
        const std::vector<DayFile>& files = SessionFiles();
        for (size_t k = 0; k < files.size(); ++k)
            if (!closedSpans_[k] && files[k].day < today_) closedSpans_[k] = index_.Span(files[k]);
    });
    return closedSpans_;
}

template <typename Cols>
void PeriodScan::days(const std::vector<DayFile>& files, ColumnSet want, const std::function<bool(const Cols&)>& fn) {
    if (files.size() < 2) {
        Cols cols;
        for (const DayFile& f : files) {
            loadDay(f, want, cols);
            if (!fn(cols)) return;
        }
        return;
    }
    // The next day is read on a thread of its own while fn takes this one:
    // reading is half of a long period's time.
    Channel<Cols, 2> ahead([&](const auto& put) {
        for (const DayFile& f : files)
            if (!put([&](Cols& out) { loadDay(f, want, out); })) return;
    });
    while (const Cols* day = ahead.Next())
        if (!fn(*day)) return;
}

void PeriodScan::openSessions(SessionColumns& out) const {
    std::vector<Session> open;
    if (!sel_.Reversed())
        index_.store().VisitOpenSessions(sel_.from, sel_.to, sel_.stream,
                                         [&](Session& s) { open.push_back(std::move(s)); });
    ColumnsOf(open, out);
}

void PeriodScan::sessionDays(const std::vector<DayFile>& files, ColumnSet want,
                             const std::function<void(const SessionColumns&)>& fn) {
    days<SessionColumns>(files, want, [&](const SessionColumns& day) {
        fn(day);
        return true;
    });
    SessionColumns open;
    openSessions(open);
    fn(open);
}

void PeriodScan::SessionDays(ColumnSet want, const std::function<void(const SessionColumns&)>& fn) {
    sessionDays(SessionFiles(), want, fn);
}

void PeriodScan::SessionDaysOverlapping(ColumnSet want, int64_t fromNs, int64_t toNs,
                                        const std::function<void(const SessionColumns&)>& fn) {
    const std::vector<DayFile>& all = SessionFiles();
    const std::vector<std::optional<SessionSpan>>& spans = closedSpans();
    std::vector<DayFile> files;
    for (size_t k = 0; k < all.size(); ++k)
        if (!spans[k] || spanOverlaps(*spans[k], fromNs, toNs)) files.push_back(all[k]);
    sessionDays(files, want, fn);
}

void PeriodScan::SampleDays(ColumnSet want, const std::function<void(const SampleColumns&)>& fn) {
    days<SampleColumns>(DayFilesOf(index_.store(), sel_.from, sel_.to, Kind::Samples), want, [&](const SampleColumns& day) {
        fn(day);
        return true;
    });
}

void PeriodScan::RunDaysWhile(const std::function<bool(int64_t day, const RunColumns&)>& fn, int64_t after) {
    // A day of runs is read faster than it could be handed to a thread of its
    // own. The days are listed once: a look ahead walks them again.
    if (!runDays_) runDays_ = DayFilesOf(index_.store(), sel_.from, sel_.to, Kind::Plays);
    RunColumns runs;
    for (const DayFile& f : *runDays_) {
        if (f.day <= after) continue;
        loadDay(f, kAllColumns, runs);
        if (!fn(f.day, runs)) return;
    }
}

void PeriodScan::keepRows(Cursor& c) const {
    c.rows.clear();
    auto code = StreamCode(c.cols.texts);
    for (size_t i = 0; code && i < c.cols.Rows(); ++i)
        if (Kept(c.cols, i, *code)) c.rows.push_back(static_cast<uint32_t>(i));
}

void PeriodScan::SessionsInOrder(const std::function<bool(const Session&)>& fn) {
    // Every day's rows are ascending by start; a heap merges the days on
    // (start, day's place). A day is loaded whole only when the walk reaches
    // its first start, and dropped when its last row is out.
    using Key = std::tuple<int64_t, int32_t, size_t>;  // start sec, start nsec, day's place
    std::priority_queue<Key, std::vector<Key>, std::greater<>> heap;
    auto push = [&](const Cursor& c, size_t seq) {
        if (c.next >= c.rows.size()) return;
        const uint32_t r = c.rows[c.next];
        heap.emplace(c.cols.startSec[r], c.cols.startNsec[r], seq);
    };

    const std::vector<DayFile>& files = SessionFiles();
    std::vector<std::unique_ptr<Cursor>> cursors(files.size() + 1);
    {
        Cursor probe;  // the filter's columns of each day, for its first kept start
        for (size_t seq = 0; seq < files.size(); ++seq) {
            loadDay(files[seq], kFilterColumns, probe.cols);
            keepRows(probe);
            push(probe, seq);
        }
    }
    // The open sessions come last, taken once.
    cursors.back() = std::make_unique<Cursor>();
    openSessions(cursors.back()->cols);
    keepRows(*cursors.back());
    push(*cursors.back(), files.size());

    while (!heap.empty()) {
        const size_t seq = std::get<2>(heap.top());
        heap.pop();
        if (!cursors[seq]) {
            cursors[seq] = std::make_unique<Cursor>();
            loadDay(files[seq], kAllColumns, cursors[seq]->cols);
            keepRows(*cursors[seq]);
        }
        Cursor& c = *cursors[seq];
        if (c.next < c.rows.size() && !fn(c.cols.At(c.rows[c.next++]))) return;
        if (c.next >= c.rows.size()) {
            cursors[seq].reset();
            continue;
        }
        push(c, seq);
    }
}

SessionDaysByStart::SessionDaysByStart(PeriodScan& scan, ColumnSet want, int64_t fromNs, int64_t toNs) {
    const std::vector<DayFile>& files = scan.SessionFiles();  // listed here, before any thread reads it
    auto open = std::make_shared<SessionColumns>();
    scan.openSessions(*open);
    if (files.empty() && open->Rows() == 0) return;
    ahead_ = std::make_unique<Channel<Day, 2>>([&scan, &files, want, fromNs, toNs, open](const auto& put) {
        struct Entry {
            int64_t firstNs = 0;
            const DayFile* file = nullptr;  // or else held
            std::shared_ptr<SessionColumns> held;
        };
        std::vector<Entry> order;
        auto consider = [&](const SessionSpan& span, const DayFile* file, std::shared_ptr<SessionColumns> held) {
            if (spanOverlaps(span, fromNs, toNs)) order.push_back({NanosOf(span.firstSec, span.firstNsec), file, held});
        };
        const std::vector<std::optional<SessionSpan>>& spans = scan.closedSpans();
        for (size_t k = 0; k < files.size(); ++k) {
            if (spans[k]) {
                consider(*spans[k], &files[k], nullptr);
                continue;
            }
            auto cols = std::make_shared<SessionColumns>();
            scan.loadDay(files[k], want, *cols);
            // Parsed whole: what is not wanted need not wait with it.
            cols->ForEach([&](int id, auto& column) {
                if (!(want & Columns({id}))) std::decay_t<decltype(column)>().swap(column);
            });
            consider(SpanOf(*cols), nullptr, cols);
        }
        consider(SpanOf(*open), nullptr, open);
        std::stable_sort(order.begin(), order.end(),
                         [](const Entry& a, const Entry& b) { return a.firstNs < b.firstNs; });
        for (Entry& e : order) {
            const bool taken = put([&](Day& day) {
                day.firstNs = e.firstNs;
                if (e.held) day.cols = std::move(*e.held);
                else scan.loadDay(*e.file, want, day.cols);
            });
            if (!taken) return;
            e.held.reset();
        }
    });
}

const SessionColumns* SessionDaysByStart::NextBefore(int64_t ns) {
    if (!ahead_) return nullptr;
    if (!next_ && !(next_ = ahead_->Next())) {
        ahead_.reset();
        return nullptr;
    }
    if (next_->firstNs >= ns) return nullptr;
    return &std::exchange(next_, nullptr)->cols;
}

}  // namespace sonarik::analytics
