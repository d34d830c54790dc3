// Counting the sessions that overlap each play (see performances.h).
#include "analytics/performances.h"

#include <algorithm>
#include <optional>

namespace sonarik::analytics {

// Counts, for one play at a time, the sufficiently long sessions that share some time with it, by
// sweeping plays and sessions forward together. Count pulls in the days that begin before the
// play's end, and take splits their sessions by stream into waiting chunks. From there begun
// sessions move into the stream's Ends, whose size is the answer. Callers get a place from Stream
// first and pass plays ascending by start, because what has been dropped does not come back.
PerformanceSweep::PerformanceSweep(PeriodScan& scan, int64_t minSessionSec)
    : scan_(scan),
      minSessionSec_(minSessionSec),
      days_(scan, kWant, NanosOf(scan.selection().from.UnixSeconds(), scan.selection().from.Nanos()),
            NanosOf(scan.selection().to.UnixSeconds(), scan.selection().to.Nanos())) {}

// A linear search; places stay valid because streams_ only grows, though adding a stream can move
// its elements.
size_t PerformanceSweep::Stream(std::string_view id) {
    auto it = std::find_if(streams_.begin(), streams_.end(), [&](const Plays& p) { return p.id == id; });
    if (it == streams_.end()) {
        streams_.push_back({});
        streams_.back().id = id;
        it = streams_.end() - 1;
    }
    return static_cast<size_t>(it - streams_.begin());
}

// Kept ascending even where imported day files overlap in time, so that the
// stream's plays follow one another.
std::pair<int64_t, int64_t> PerformanceSweep::settle(Plays& p, int64_t startNs, int64_t endNs) {
    // After a play of 100 to 200, one given as 90 to 150 becomes 100 to 200.
    p.startNs = std::max(startNs, p.startNs);
    p.endNs = std::max({endNs, p.endNs, p.startNs});
    return {p.startNs, p.endNs};
}

bool PerformanceSweep::qualified(const SessionColumns& day, size_t row, uint32_t code) const {
    return day.durationSec[row] >= minSessionSec_ && scan_.Kept(day, row, code);
}

void PerformanceSweep::take(const SessionColumns& day) {
    const auto code = scan_.StreamCode(day.texts);
    if (!code) return;
    // Text codes belong to one day, so the map is reset here; -1 marks a stream not yet looked up.
    placeOf_.assign(day.texts.Size(), -1);
    std::vector<Chunk> fresh;  // by place in streams_
    for (size_t i = 0; i < day.Rows(); ++i) {
        if (!qualified(day, i, *code)) continue;
        const int64_t end = NanosOf(day.endSec[i], day.endNsec[i]);
        if (end <= floorNs_) continue;
        int32_t& at = placeOf_[day.stream[i]];
        if (at < 0) at = static_cast<int32_t>(Stream(day.texts.At(day.stream[i])));
        if (fresh.size() <= static_cast<size_t>(at)) fresh.resize(static_cast<size_t>(at) + 1);
        Chunk& c = fresh[static_cast<size_t>(at)];
        c.sessions.emplace_back(NanosOf(day.startSec[i], day.startNsec[i]), end);
        c.lastEnd = std::max(c.lastEnd, end);
    }
    for (size_t at = 0; at < streams_.size(); ++at) {
        std::vector<Chunk>& waiting = streams_[at].waiting;
        // A stream without plays for a while keeps only what a later play can receive.
        std::erase_if(waiting, [&](const Chunk& c) { return c.lastEnd <= floorNs_; });
        if (at >= fresh.size() || fresh[at].sessions.empty()) continue;
        // A day's rows come ascending by start already.
        auto byStart = [](const auto& a, const auto& b) { return a.first < b.first; };
        if (!std::is_sorted(fresh[at].sessions.begin(), fresh[at].sessions.end(), byStart))
            std::stable_sort(fresh[at].sessions.begin(), fresh[at].sessions.end(), byStart);
        waiting.push_back(std::move(fresh[at]));
    }
}

// Must run before Add for the same play, since Add measures distance from slot_.
void PerformanceSweep::Ends::Through(int64_t t) {
    const int64_t to = t >> kSlotShift;
    if (slots_.empty()) {
        slot_ = to;
        return;  // nothing held yet
    }
    // A slot before t's holds ends before it; after a full round, every slot does.
    for (int64_t k = 0; slot_ < to && k < kSlots; ++slot_, ++k) {
        std::vector<int64_t>& slot = slots_[static_cast<size_t>(slot_ & (kSlots - 1))];
        size_ -= slot.size();
        slot.clear();
    }
    slot_ = to;
    // The slot holding t can have ends on both sides of it, so its entries are compared one by
    // one.
    size_ -= std::erase_if(slots_[static_cast<size_t>(to & (kSlots - 1))], [&](int64_t end) { return end <= t; });
    for (; !far_.empty() && far_.top() <= t; far_.pop()) --size_;
}

void PerformanceSweep::Ends::Add(int64_t end) {
    if (slots_.empty()) slots_.resize(kSlots);
    const int64_t slot = end >> kSlotShift;
    // With slot_ at 1000, slot 2023 still fits at index 999, but 2024 would share index 1000 with
    // the current slot, so it goes to the heap.
    if (slot - slot_ >= kSlots) far_.push(end);
    else slots_[static_cast<size_t>(slot & (kSlots - 1))].push_back(end);
    ++size_;
}

int64_t PerformanceSweep::Count(size_t stream, int64_t startNs, int64_t endNs) {
    floorNs_ = std::max(floorNs_, startNs);
    const auto [start, end] = settle(streams_[stream], startNs, endNs);
    constexpr uint64_t kDayNs = uint64_t{86400} * 1'000'000'000;
    // settle guarantees end >= start, so the unsigned difference is right even where a signed one
    // would overflow.
    if (static_cast<uint64_t>(end) - static_cast<uint64_t>(start) > kDayNs)
        return countApart(streams_[stream], start, end);
    while (const SessionColumns* day = days_.NextBefore(end)) take(*day);
    // Bound only after the days are taken: take can add streams and reallocate streams_.
    Plays& p = streams_[stream];
    p.ends.Through(start);
    for (Chunk& c : p.waiting) {
        // For a play of 100 to 200, session 50 to 100 is passed over, 150 to 300 is added and 200
        // to 250 keeps waiting. A next play of 200 to 300 then counts two.
        for (; c.next < c.sessions.size() && c.sessions[c.next].first < end; ++c.next)
            if (c.sessions[c.next].second > start) p.ends.Add(c.sessions[c.next].second);
    }
    std::erase_if(p.waiting, [](const Chunk& c) { return c.next == c.sessions.size(); });
    // A play of one sample lasts no time: no session receives a part of it.
    return start < end ? static_cast<int64_t>(p.ends.Size()) : 0;
}

// Leaves the waiting chunks and Ends untouched, so later plays of the stream continue the sweep
// from where it stood.
int64_t PerformanceSweep::countApart(const Plays& p, int64_t startNs, int64_t endNs) {
    int64_t n = 0;
    scan_.SessionDaysOverlapping(kWant, startNs, endNs, [&](const SessionColumns& day) {
        // Looked up by the play's own stream, as the selection may cover all streams; a day
        // without it adds nothing.
        const std::optional<uint32_t> code = day.texts.Find(p.id);
        for (size_t i = 0; code && i < day.Rows(); ++i)
            n += qualified(day, i, *code) && NanosOf(day.startSec[i], day.startNsec[i]) < endNs &&
                 startNs < NanosOf(day.endSec[i], day.endNsec[i]);
    });
    return n;
}

}  // namespace sonarik::analytics
