// Plays from the samples (see plays.h). Days come in date order; each day's
// samples are taken in time order. Every stream's plays follow one another,
// but those of different streams overlap, and a play is known whole only at
// its end: finished plays wait in a heap on (start, place of the start
// sample) until no open play started before them.
#include "analytics/plays.h"

#include <algorithm>
#include <deque>
#include <ranges>
#include <tuple>
#include <utility>

namespace sonarik::analytics {

std::pair<std::string_view, std::string_view> SplitSong(std::string_view song) {
    const size_t dash = song.find(" - ");
    if (dash == std::string_view::npos) return {{}, song};
    return {song.substr(0, dash), song.substr(dash + 3)};
}

namespace {

constexpr ColumnSet kPlayColumns =
    Columns({SampleColumns::kTimeSec, SampleColumns::kTimeNsec, SampleColumns::kTimeOffset, SampleColumns::kStream,
             SampleColumns::kListeners, SampleColumns::kOnline, SampleColumns::kSong});

// Where a play stands in the output: its start, then the place of its start
// sample in the walk.
struct Pending {
    int64_t sec = 0;
    int32_t nsec = 0;
    uint64_t seq = 0;
    Play play;
    auto key() const { return std::tie(sec, nsec, seq); }
};

bool laterFirst(const Pending* a, const Pending* b) { return a->key() > b->key(); }

constexpr uint32_t kNoCode = UINT32_MAX;
constexpr uint32_t kNoRow = UINT32_MAX;

struct StreamState {
    std::string id;
    bool open = false;
    std::string song;            // of the open play
    uint32_t songCode = kNoCode;  // its code in the current day's texts, once seen there
    Pending* current = nullptr;  // the open play, in the walker's pool
    uint32_t lastRow = kNoRow;  // the open play's latest sample in the current day
    int64_t lastSec = 0;        // and its time once the day is done
    int32_t lastNsec = 0, lastOffset = 0;
};

class Walker {
public:
    Walker(const PeriodScan& scan, int64_t pollStep, const std::function<bool(const Play&)>& fn)
        : scan_(scan),
          step_(pollStep),
          fn_(fn),
          fromSec_(scan.selection().from.UnixSeconds()),
          toSec_(scan.selection().to.UnixSeconds()),
          fromNsec_(scan.selection().from.Nanos()),
          toNsec_(scan.selection().to.Nanos()) {}

    // False once fn has asked to stop.
    bool Day(const SampleColumns& cols) {
        const auto code = scan_.StreamCode(cols.texts);
        if (!code) return true;
        slotOf_.assign(cols.texts.Size(), -1);
        for (StreamState& s : streams_) s.songCode = kNoCode, s.lastRow = kNoRow;
        // The file's order when it is in time already, as the ingest writes it.
        const bool going = inTimeOrder(cols) ? rows(cols, *code, periodRows(cols)) : rows(cols, *code, timeOrder(cols));
        for (StreamState& s : streams_)
            if (s.open && s.lastRow != kNoRow)
                s.lastSec = cols.timeSec[s.lastRow], s.lastNsec = cols.timeNsec[s.lastRow],
                s.lastOffset = cols.timeOffset[s.lastRow];
        return going;
    }

    // Ends every open play at its last sample and hands out the rest.
    void Finish() {
        if (stopped_) return;
        for (StreamState& s : streams_)
            if (s.open) close(s, Instant::FromUnix(s.lastSec, s.lastNsec, s.lastOffset));
        flush();
    }

private:
    bool before(const SampleColumns& cols, uint32_t row, int64_t sec, int32_t nsec) const {
        return std::tie(cols.timeSec[row], cols.timeNsec[row]) < std::tie(sec, nsec);
    }
    bool after(const SampleColumns& cols, uint32_t row, int64_t sec, int32_t nsec) const {
        return std::tie(sec, nsec) < std::tie(cols.timeSec[row], cols.timeNsec[row]);
    }
    bool inPeriod(const SampleColumns& cols, uint32_t row) const {
        return !before(cols, row, fromSec_, fromNsec_) && !after(cols, row, toSec_, toNsec_);
    }

    static bool inTimeOrder(const SampleColumns& cols) {
        for (size_t i = 1; i < cols.Rows(); ++i)
            if (std::tie(cols.timeSec[i], cols.timeNsec[i]) < std::tie(cols.timeSec[i - 1], cols.timeNsec[i - 1]))
                return false;
        return true;
    }

    // The rows of the period in a day that is in time order.
    std::ranges::iota_view<uint32_t, uint32_t> periodRows(const SampleColumns& cols) const {
        const std::ranges::iota_view<uint32_t, uint32_t> all(0, static_cast<uint32_t>(cols.Rows()));
        auto rowsWhile = [&](auto pred) {
            return static_cast<uint32_t>(std::ranges::partition_point(all, pred) - all.begin());
        };
        const uint32_t first = rowsWhile([&](uint32_t row) { return before(cols, row, fromSec_, fromNsec_); });
        const uint32_t end = rowsWhile([&](uint32_t row) { return !after(cols, row, toSec_, toNsec_); });
        return {first, std::max(first, end)};
    }

    // The day's rows of the period by time, equal times in the file's order
    // (an import may have added lines out of order).
    const std::vector<uint32_t>& timeOrder(const SampleColumns& cols) {
        order_.clear();
        for (uint32_t row = 0; row < cols.Rows(); ++row)
            if (inPeriod(cols, row)) order_.push_back(row);
        std::stable_sort(order_.begin(), order_.end(), [&](uint32_t a, uint32_t b) {
            return std::tie(cols.timeSec[a], cols.timeNsec[a]) < std::tie(cols.timeSec[b], cols.timeNsec[b]);
        });
        return order_;
    }

    // The samples of rows in order; false once fn has asked to stop.
    bool rows(const SampleColumns& cols, uint32_t code, const auto& rows) {
        for (const uint32_t row : rows) {
            const uint32_t stream = cols.stream[row];
            if (code != PeriodScan::kAnyStream && stream != code) continue;
            int32_t at = slotOf_[stream];
            if (at < 0) at = slot(cols, stream);
            StreamState& s = streams_[static_cast<size_t>(at)];
            // Most samples continue the open play: the day's code settles that without the text.
            if (s.open && cols.online[row] && cols.song[row] == s.songCode) {
                extend(s, cols, row);
            } else if (change(cols, row, s) && !flush()) {
                return false;
            }
            ++seq_;
        }
        return true;
    }

    int32_t slot(const SampleColumns& cols, uint32_t code) {
        const std::string_view id = cols.texts.At(code);
        auto it = std::find_if(streams_.begin(), streams_.end(), [&](const StreamState& s) { return s.id == id; });
        if (it == streams_.end()) {
            streams_.push_back({});
            streams_.back().id = id;
            it = streams_.end() - 1;
        }
        return slotOf_[code] = static_cast<int32_t>(it - streams_.begin());
    }

    void extend(StreamState& s, const SampleColumns& cols, uint32_t row) const {
        Play& p = s.current->play;
        p.peakListeners = std::max(p.peakListeners, cols.listeners[row]);
        p.listenerSeconds += cols.listeners[row] * step_;
        s.lastRow = row;
    }

    // A sample that the day's song code does not settle; true when it ended a play.
    bool change(const SampleColumns& cols, uint32_t row, StreamState& s) {
        const std::string_view song = cols.texts.At(cols.song[row]);
        const bool playing = cols.online[row] && !song.empty();
        if (s.open && playing && song == s.song) {
            s.songCode = cols.song[row];
            extend(s, cols, row);
            return false;
        }
        const bool ended = s.open;
        if (ended) close(s, cols.Time(row));
        if (playing) {
            s.open = true;
            s.song = song;
            s.songCode = cols.song[row];
            s.current = take();
            s.current->sec = cols.timeSec[row];
            s.current->nsec = cols.timeNsec[row];
            s.current->seq = seq_;
            Play& p = s.current->play;
            p.start = cols.Time(row);
            p.streamID = s.id;
            const auto [artist, title] = SplitSong(song);
            p.artist = artist;
            p.title = title;
            p.listenersAtStart = p.peakListeners = cols.listeners[row];
            p.listenerSeconds = cols.listeners[row] * step_;
            s.lastRow = row;
        }
        return ended;
    }

    // A play handed out before lends its place, and its texts' memory, to a new one.
    Pending* take() {
        if (spare_.empty()) return &pool_.emplace_back();
        Pending* p = spare_.back();
        spare_.pop_back();
        return p;
    }

    void close(StreamState& s, const Instant& end) {
        s.open = false;
        s.current->play.end = end;
        finished_.push_back(std::exchange(s.current, nullptr));
        std::push_heap(finished_.begin(), finished_.end(), laterFirst);
    }

    // Hands out the finished plays that no open play precedes; false once fn said stop.
    bool flush() {
        const Pending* oldest = nullptr;
        for (const StreamState& s : streams_)
            if (s.open && (!oldest || s.current->key() < oldest->key())) oldest = s.current;
        while (!finished_.empty() && (!oldest || finished_.front()->key() < oldest->key())) {
            std::pop_heap(finished_.begin(), finished_.end(), laterFirst);
            stopped_ = !fn_(finished_.back()->play);
            spare_.push_back(finished_.back());
            finished_.pop_back();
            if (stopped_) return false;
        }
        return true;
    }

    const PeriodScan& scan_;
    const int64_t step_;
    const std::function<bool(const Play&)>& fn_;
    const int64_t fromSec_, toSec_;
    const int32_t fromNsec_, toNsec_;
    std::vector<StreamState> streams_;
    std::vector<int32_t> slotOf_;  // the day's stream codes to streams_
    std::vector<uint32_t> order_;
    std::deque<Pending> pool_;        // every play's place; none moves
    std::vector<Pending*> finished_;  // a heap, earliest first
    std::vector<Pending*> spare_;     // handed out
    uint64_t seq_ = 0;
    bool stopped_ = false;
};

}  // namespace

void PlaysInOrder(PeriodScan& scan, int64_t pollStep, const std::function<bool(const Play&)>& fn) {
    Walker walk(scan, pollStep, fn);
    scan.SampleDaysWhile(kPlayColumns, [&](const SampleColumns& day) { return walk.Day(day); });
    walk.Finish();
}

void SongTally::Add(const Play& p) {
    SongHours& s = songs_[{p.artist, p.title}];
    s.plays += 1;
    s.listenerSeconds += p.listenerSeconds;
}

std::vector<SongHours> SongTally::Top(size_t n) const {
    std::vector<SongHours> top;
    top.reserve(songs_.size());
    for (const auto& [name, s] : songs_) top.push_back({name.first, name.second, s.plays, s.listenerSeconds});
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

PlaysSummary SummarisePlays(PeriodScan& scan, int64_t pollStep, size_t top, size_t newest) {
    SongTally songs;
    std::deque<Play> last;
    PlaysInOrder(scan, pollStep, [&](const Play& p) {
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
