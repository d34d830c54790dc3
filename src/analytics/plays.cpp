// Plays from the runs of the samples (see plays.h): a run that plays a song
// other than the stream's open play, or that follows a run playing nothing,
// begins a play; the first run of a day that plays the song of the stream's
// open play goes on with it. Every stream's plays follow one another, but
// those of different streams overlap, and a play is known whole only at its
// end: finished plays wait in a heap on (start, place of the first run) until
// no open play started before them. Too many waiting, the oldest open play is
// followed ahead to its end, and the walk skips its stream's runs until there.
// A run's last sample stands for the time to the next run of its stream, added
// when that run comes. A play's performances are counted as it is handed out,
// the sessions read along with the walk (performances.h).
#include "analytics/plays.h"

#include <algorithm>
#include <deque>
#include <tuple>
#include <utility>

#include "analytics/performances.h"
#include "analytics/poll_step.h"

namespace sonarik::analytics {

std::pair<std::string_view, std::string_view> SplitSong(std::string_view song) {
    // A hyphen, an en dash or an em dash between blanks, whichever comes
    // first: one pass over the blanks (a year holds a quarter of a million plays).
    static constexpr std::string_view kDashes[] = {"- ", "\u2013 ", "\u2014 "};
    for (size_t blank = song.find(' '); blank != std::string_view::npos; blank = song.find(' ', blank + 1)) {
        const std::string_view rest = song.substr(blank + 1);
        for (std::string_view dash : kDashes)
            if (rest.starts_with(dash)) return {song.substr(0, blank), rest.substr(dash.size())};
    }
    return {{}, song};
}

namespace {

// The song of a stream's open play. A day's texts are codes, so once the
// text matched a run's song on a day, that day's code stands for it.
class OpenSong {
public:
    void Set(std::string_view text, int64_t day, uint32_t code) {
        text_ = text;
        day_ = day;
        code_ = code;
    }
    // Whether run i of the day plays this song.
    bool PlayedBy(int64_t day, const RunColumns& runs, uint32_t i) {
        if (!runs.playing[i]) return false;
        if (day == day_) return runs.song[i] == code_;
        if (runs.texts.At(runs.song[i]) != text_) return false;
        day_ = day, code_ = runs.song[i];
        return true;
    }

private:
    std::string text_;
    int64_t day_ = INT64_MIN;
    uint32_t code_ = 0;
};

// Where a play stands in the output: its start, then the place of its first
// run in the walk.
struct Pending {
    int64_t sec = 0;
    int32_t nsec = 0;
    uint64_t seq = 0;
    Play play;
    size_t sweepPlace = 0;  // of its stream, in the performances' sweep
    auto key() const { return std::tie(sec, nsec, seq); }
};

bool laterFirst(const Pending* a, const Pending* b) { return a->key() > b->key(); }

struct StreamState {
    std::string id;
    size_t sweepPlace = 0;       // in the performances' sweep
    OpenSong song;               // of the open play
    Pending* current = nullptr;  // the open play, in the walker's pool
    Instant last;                // its latest sample
    int64_t lastListeners = 0;   // at that sample
    int64_t lastStep = 0;        // of that sample's day
    // The stream's runs before this place (day, run) were taken by a look ahead.
    std::pair<int64_t, uint32_t> resume{INT64_MIN, 0};
};

class Walker {
public:
    Walker(PeriodScan& scan, int64_t pollStep, int64_t minSessionSec, const std::function<bool(const Play&)>& fn,
           size_t maxWaiting)
        : scan_(scan),
          step_(pollStep),
          toSec_(scan.selection().to.UnixSeconds()),
          fn_(fn),
          maxWaiting_(maxWaiting),
          performances_(scan, minSessionSec) {}

    // False once fn has asked to stop.
    bool Day(int64_t day, const RunColumns& runs) {
        const auto code = scan_.StreamCode(runs.texts);
        if (!code) return true;
        slotOf_.assign(runs.texts.Size(), -1);
        for (uint32_t i = 0; i < runs.Rows(); ++i) {
            const uint32_t stream = runs.stream[i];
            if (*code != PeriodScan::kAnyStream && stream != *code) continue;
            int32_t at = slotOf_[stream];
            if (at < 0) at = slot(runs, stream);
            StreamState& s = streams_[static_cast<size_t>(at)];
            if (std::make_pair(day, i) < s.resume) continue;
            const bool ended = run(day, runs, i, s);
            ++seq_;
            if (ended && !flush()) return false;
            while (finished_.size() > maxWaiting_) {
                readAhead(day, runs, i);
                if (!flush()) return false;
            }
        }
        return true;
    }

    // Ends every open play at its last sample and hands out the rest.
    void Finish() {
        if (stopped_) return;
        for (StreamState& s : streams_)
            if (s.current) closeAtPeriodEnd(s);
        flush();
    }

private:
    int32_t slot(const RunColumns& runs, uint32_t code) {
        const std::string_view id = runs.texts.At(code);
        auto it = std::find_if(streams_.begin(), streams_.end(), [&](const StreamState& s) { return s.id == id; });
        if (it == streams_.end()) {
            streams_.push_back({});
            streams_.back().id = id;
            streams_.back().sweepPlace = performances_.Stream(id);
            it = streams_.end() - 1;
        }
        return slotOf_[code] = static_cast<int32_t>(it - streams_.begin());
    }

    static bool goesOn(StreamState& s, int64_t day, const RunColumns& runs, uint32_t i) {
        return s.current && s.song.PlayedBy(day, runs, i);
    }

    // The open play's last sample stands for the time until nextSec, the
    // stream's next sample.
    void coverLast(StreamState& s, int64_t nextSec) const {
        s.current->play.listenerSeconds +=
            s.lastListeners * CoveredSec(nextSec - s.last.UnixSeconds(), StepOr(s.lastStep, step_));
    }

    void takeLast(StreamState& s, const RunColumns& runs, uint32_t i) const {
        s.last = runs.Last(i);
        s.lastListeners = runs.lastListeners[i];
        s.lastStep = runs.StepSec();
    }

    void extend(StreamState& s, const RunColumns& runs, uint32_t i) const {
        coverLast(s, runs.startSec[i]);
        Play& p = s.current->play;
        p.peakListeners = std::max(p.peakListeners, runs.peak[i]);
        p.listenerSeconds += runs.listenerSeconds[i];
        takeLast(s, runs, i);
    }

    // The last sample of the period stands for the time to the period's end at most.
    void closeAtPeriodEnd(StreamState& s) {
        coverLast(s, std::min(toSec_, s.last.UnixSeconds() + 2 * StepOr(s.lastStep, step_)));
        close(s, s.last);
    }

    void closeAt(StreamState& s, const RunColumns& runs, uint32_t i) {
        coverLast(s, runs.startSec[i]);
        close(s, runs.Start(i));
    }

    // One run of the stream; true when it ended a play.
    bool run(int64_t day, const RunColumns& runs, uint32_t i, StreamState& s) {
        if (goesOn(s, day, runs, i)) {
            extend(s, runs, i);
            return false;
        }
        const std::string_view song = runs.texts.At(runs.song[i]);
        const bool playing = runs.playing[i] != 0;
        const bool ended = s.current != nullptr;
        if (ended) closeAt(s, runs, i);
        if (playing) {
            s.song.Set(song, day, runs.song[i]);
            s.current = take();
            s.current->sec = runs.startSec[i];
            s.current->nsec = runs.startNsec[i];
            s.current->seq = seq_;
            s.current->sweepPlace = s.sweepPlace;
            Play& p = s.current->play;
            p.start = runs.Start(i);
            p.streamID = s.id;
            const auto [artist, title] = SplitSong(song);
            p.artist = artist;
            p.title = title;
            p.listenersAtStart = runs.atStart[i];
            p.peakListeners = runs.peak[i];
            p.listenerSeconds = runs.listenerSeconds[i];
            takeLast(s, runs, i);
        }
        return ended;
    }

    // Follows the oldest open play from the run after (day, i) on to its end
    // and ends it there.
    void readAhead(int64_t day, const RunColumns& today, uint32_t i) {
        StreamState* s = nullptr;
        for (StreamState& t : streams_)
            if (t.current && (!s || t.current->key() < s->current->key())) s = &t;
        if (!s) return;
        auto follow = [&](int64_t at, const RunColumns& runs, uint32_t first) {
            const std::optional<uint32_t> code = runs.texts.Find(s->id);
            for (uint32_t j = first; code && j < runs.Rows(); ++j) {
                if (runs.stream[j] != *code) continue;
                if (goesOn(*s, at, runs, j)) {
                    extend(*s, runs, j);
                    continue;
                }
                closeAt(*s, runs, j);
                s->resume = {at, j};
                return false;
            }
            return true;
        };
        if (follow(day, today, i + 1))
            scan_.RunDaysWhile([&](int64_t at, const RunColumns& runs) { return follow(at, runs, 0); }, day);
        if (s->current) {  // it lasts to the period's end
            closeAtPeriodEnd(*s);
            s->resume = {INT64_MAX, 0};
        }
    }

    // A play handed out before lends its place, and its texts' memory, to a new one.
    Pending* take() {
        if (spare_.empty()) return &pool_.emplace_back();
        Pending* p = spare_.back();
        spare_.pop_back();
        return p;
    }

    void close(StreamState& s, const Instant& end) {
        s.current->play.end = end;
        finished_.push_back(std::exchange(s.current, nullptr));
        std::push_heap(finished_.begin(), finished_.end(), laterFirst);
    }

    // Hands out the finished plays that no open play precedes; false once fn said stop.
    bool flush() {
        const Pending* oldest = nullptr;
        for (const StreamState& s : streams_)
            if (s.current && (!oldest || s.current->key() < oldest->key())) oldest = s.current;
        while (!finished_.empty() && (!oldest || finished_.front()->key() < oldest->key())) {
            std::pop_heap(finished_.begin(), finished_.end(), laterFirst);
            Pending& p = *finished_.back();
            const int64_t startNs = NanosOf(p.sec, p.nsec);
            const int64_t endNs = NanosOf(p.play.end.UnixSeconds(), p.play.end.Nanos());
            p.play.performances = performances_.Count(p.sweepPlace, startNs, endNs);
            stopped_ = !fn_(p.play);
            spare_.push_back(finished_.back());
            finished_.pop_back();
            if (stopped_) return false;
        }
        return true;
    }

    PeriodScan& scan_;
    const int64_t step_;   // when a day's samples give none
    const int64_t toSec_;  // the period's end
    const std::function<bool(const Play&)>& fn_;
    const size_t maxWaiting_;
    PerformanceSweep performances_;
    std::vector<StreamState> streams_;
    std::vector<int32_t> slotOf_;     // the day's stream codes to streams_
    std::deque<Pending> pool_;        // every play's place; none moves
    std::vector<Pending*> finished_;  // a heap, earliest first
    std::vector<Pending*> spare_;     // handed out
    uint64_t seq_ = 0;
    bool stopped_ = false;
};

}  // namespace

void PlaysInOrder(PeriodScan& scan, int64_t pollStep, int64_t minSessionSec,
                  const std::function<bool(const Play&)>& fn, size_t maxWaiting) {
    Walker walker(scan, pollStep, minSessionSec, fn, maxWaiting);
    scan.RunDaysWhile([&](int64_t day, const RunColumns& runs) { return walker.Day(day, runs); });
    walker.Finish();
}

void SongTally::Add(const Play& p) {
    SongHours& s = songs_[{p.artist, p.title}];
    s.plays += 1;
    s.listenerSeconds += p.listenerSeconds;
    s.performances += p.performances;
}

std::vector<SongHours> SongTally::Top(size_t n) const {
    std::vector<SongHours> top;
    top.reserve(songs_.size());
    for (const auto& [name, s] : songs_)
        top.push_back({name.first, name.second, s.plays, s.listenerSeconds, s.performances});
    auto before = [](const SongHours& a, const SongHours& b) {
        if (a.listenerSeconds != b.listenerSeconds) return a.listenerSeconds > b.listenerSeconds;
        return std::tie(a.artist, a.title) < std::tie(b.artist, b.title);
    };
    if (top.size() > n) {
        std::partial_sort(top.begin(), top.begin() + static_cast<ptrdiff_t>(n), top.end(), before);
        top.resize(n);
    } else {
        std::sort(top.begin(), top.end(), before);
    }
    return top;
}

PlaysSummary SummarisePlays(PeriodScan& scan, int64_t pollStep, int64_t minSessionSec, size_t top, size_t newest) {
    SongTally songs;
    std::deque<Play> last;
    PlaysInOrder(scan, pollStep, minSessionSec, [&](const Play& p) {
        songs.Add(p);
        if (newest == 0) return true;
        if (last.size() == newest) last.pop_front();
        last.push_back(p);
        return true;
    });
    PlaysSummary out;
    out.top = songs.Top(top);
    out.newest.assign(std::make_move_iterator(last.rbegin()), std::make_move_iterator(last.rend()));
    return out;
}

}  // namespace sonarik::analytics
