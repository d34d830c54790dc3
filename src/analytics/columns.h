// The columns of one day of sessions or samples, in memory: one vector per
// field, texts as codes into the day's own dictionary. The same form comes
// from an index file, from a day file parsed on the spot (today) and from the
// open sessions, so every figure is computed by one code path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/instant.h"
#include "model/records.h"

namespace sonarik::analytics {

// The Unix nanoseconds of a time column's (seconds, nanoseconds), saturating
// far from 1970 (the zero instant).
inline int64_t NanosOf(int64_t sec, int32_t nsec) {
    int64_t ns = 0;
    if (__builtin_mul_overflow(sec, int64_t{1'000'000'000}, &ns) || __builtin_add_overflow(ns, nsec, &ns))
        return sec < 0 ? INT64_MIN : INT64_MAX;
    return ns;
}

// The texts of one day, each once; a code is an index into it.
class Texts {
public:
    size_t Size() const { return offsets.size() - 1; }
    std::string_view At(uint32_t code) const {
        return {bytes.data() + offsets[code], offsets[code + 1] - offsets[code]};
    }
    std::optional<uint32_t> Find(std::string_view text) const;
    void Clear() {
        offsets.assign(1, 0);
        bytes.clear();
    }

    std::vector<uint32_t> offsets{0};  // Size() + 1 entries, ascending
    std::vector<char> bytes;
};

// Gives each distinct text its code, in order of first use. The table holds
// codes only (open addressing over the texts' own bytes), so a new text costs
// no allocation of its own: a day has tens of thousands of addresses.
class TextsBuilder {
public:
    explicit TextsBuilder(Texts& out) : out_(out) { out_.Clear(); }
    uint32_t Code(std::string_view text);

private:
    static constexpr uint32_t kEmpty = UINT32_MAX;
    void grow();

    Texts& out_;
    std::vector<uint32_t> slots_ = std::vector<uint32_t>(64, kEmpty);  // a power of two, at most half full
    std::vector<size_t> hashes_;                                       // by code
};

// The column numbers of the index files; a ColumnSet names the ones to read.
using ColumnSet = uint32_t;
inline constexpr ColumnSet kAllColumns = ~ColumnSet{0};
constexpr ColumnSet Columns(std::initializer_list<int> ids) {
    ColumnSet s = 0;
    for (int id : ids) s |= ColumnSet{1} << id;
    return s;
}

// What every kind of day columns does through its ForEach and texts.
template <typename Cols>
struct DayColumns {
    // Whether the column holds one value for the whole day rather than one per row.
    static constexpr bool PerDay(int) { return false; }
    // Empties every column, keeping its memory for the next day.
    void Clear() {
        self().ForEach([](int, auto& column) { column.clear(); });
        self().texts.Clear();
    }
    void Reserve(size_t rows) {
        self().ForEach([&](int, auto& column) { column.reserve(rows); });
    }

private:
    Cols& self() { return static_cast<Cols&>(*this); }
};

struct SessionColumns : DayColumns<SessionColumns> {
    enum Id {
        kStartSec, kStartNsec, kStartOffset, kEndSec, kEndNsec, kEndOffset, kLastSeenSec, kLastSeenNsec,
        kLastSeenOffset, kDuration, kStream, kIP, kAgent, kCountry, kCountryName, kRegion, kCity, kCount
    };
    std::vector<int64_t> startSec;
    std::vector<int32_t> startNsec, startOffset;
    std::vector<int64_t> endSec;
    std::vector<int32_t> endNsec, endOffset;
    std::vector<int64_t> lastSeenSec;
    std::vector<int32_t> lastSeenNsec, lastSeenOffset;
    std::vector<int64_t> durationSec;
    std::vector<uint32_t> stream, ip, agent, country, countryName, region, city;
    Texts texts;

    // Visits every column as (id, vector) in id order.
    template <typename F>
    void ForEach(F&& f) {
        f(kStartSec, startSec), f(kStartNsec, startNsec), f(kStartOffset, startOffset);
        f(kEndSec, endSec), f(kEndNsec, endNsec), f(kEndOffset, endOffset);
        f(kLastSeenSec, lastSeenSec), f(kLastSeenNsec, lastSeenNsec), f(kLastSeenOffset, lastSeenOffset);
        f(kDuration, durationSec);
        f(kStream, stream), f(kIP, ip), f(kAgent, agent), f(kCountry, country), f(kCountryName, countryName);
        f(kRegion, region), f(kCity, city);
    }
    static constexpr bool IsCode(int id) { return id >= kStream; }

    size_t Rows() const { return startSec.size(); }
    void Append(const Session& s, TextsBuilder& texts);
    // Rows ascending by start; equal starts keep their order.
    void SortByStart();
    // The row as a record (ID and Key are not kept). Needs every column.
    Session At(size_t row) const;
    Instant Start(size_t row) const { return Instant::FromUnix(startSec[row], startNsec[row], startOffset[row]); }
    Instant End(size_t row) const { return Instant::FromUnix(endSec[row], endNsec[row], endOffset[row]); }
};

// From the earliest start to the latest end of a day's sessions, in Unix
// seconds and nanoseconds: a session of the day overlaps a period only when
// this span does. A day without sessions spans nothing.
struct SessionSpan {
    int64_t firstSec = INT64_MAX, lastSec = INT64_MIN;
    int32_t firstNsec = 0, lastNsec = 0;
    bool operator==(const SessionSpan&) const = default;
};
SessionSpan SpanOf(const SessionColumns& day);

struct SampleColumns : DayColumns<SampleColumns> {
    enum Id { kTimeSec, kTimeNsec, kTimeOffset, kStream, kListeners, kOnline, kSong, kStep, kCount };
    std::vector<int64_t> timeSec;
    std::vector<int32_t> timeNsec, timeOffset;
    std::vector<uint32_t> stream;
    std::vector<int64_t> listeners;
    std::vector<uint8_t> online;
    std::vector<uint32_t> song;
    std::vector<int64_t> step;  // one value: the day's poll step in seconds (see poll_step.h), 0 when unknown
    Texts texts;

    template <typename F>
    void ForEach(F&& f) {
        f(kTimeSec, timeSec), f(kTimeNsec, timeNsec), f(kTimeOffset, timeOffset), f(kStream, stream);
        f(kListeners, listeners), f(kOnline, online), f(kSong, song), f(kStep, step);
    }
    static constexpr bool IsCode(int id) { return id == kStream || id == kSong; }
    static constexpr bool PerDay(int id) { return id == kStep; }

    size_t Rows() const { return timeSec.size(); }
    int64_t StepSec() const { return step.empty() ? 0 : step[0]; }
    void Append(const Sample& s, TextsBuilder& texts);
    Instant Time(size_t row) const { return Instant::FromUnix(timeSec[row], timeNsec[row], timeOffset[row]); }
};

// The runs of one day's samples, what the plays are made of: per stream,
// each stretch of consecutive samples that play one song, or that play
// nothing (offline, or no song known), with the listener figures of its
// samples. Rows in the order of their first samples in time. A sample stands
// for the time to its stream's next one (see poll_step.h); the last sample's
// time is known only when the stream's next run is, so a run counts the
// listener seconds of its samples but the last, and keeps the last's listeners.
struct RunColumns : DayColumns<RunColumns> {
    enum Id {
        kStartSec, kStartNsec, kStartOffset, kLastSec, kLastNsec, kLastOffset, kStream, kSong, kPlaying, kAtStart,
        kPeak, kListenerSeconds, kLastListeners, kStep, kCount
    };
    std::vector<int64_t> startSec;  // the first sample
    std::vector<int32_t> startNsec, startOffset;
    std::vector<int64_t> lastSec;  // the last sample
    std::vector<int32_t> lastNsec, lastOffset;
    std::vector<uint32_t> stream, song;  // song: what a playing run plays
    std::vector<uint8_t> playing;
    std::vector<int64_t> atStart, peak;  // listeners at the first sample, at most
    std::vector<int64_t> listenerSeconds;  // of the samples before the last
    std::vector<int64_t> lastListeners;    // at the last sample
    std::vector<int64_t> step;             // one value: the samples' day step, as SampleColumns
    Texts texts;

    template <typename F>
    void ForEach(F&& f) {
        f(kStartSec, startSec), f(kStartNsec, startNsec), f(kStartOffset, startOffset);
        f(kLastSec, lastSec), f(kLastNsec, lastNsec), f(kLastOffset, lastOffset);
        f(kStream, stream), f(kSong, song), f(kPlaying, playing);
        f(kAtStart, atStart), f(kPeak, peak), f(kListenerSeconds, listenerSeconds), f(kLastListeners, lastListeners);
        f(kStep, step);
    }
    static constexpr bool IsCode(int id) { return id == kStream || id == kSong; }
    static constexpr bool PerDay(int id) { return id == kStep; }

    size_t Rows() const { return startSec.size(); }
    int64_t StepSec() const { return step.empty() ? 0 : step[0]; }
    Instant Start(size_t row) const { return Instant::FromUnix(startSec[row], startNsec[row], startOffset[row]); }
    Instant Last(size_t row) const { return Instant::FromUnix(lastSec[row], lastNsec[row], lastOffset[row]); }
};

}  // namespace sonarik::analytics
