// The audience figures (see audience.h). The sessions are read by code, a day
// at a time: each qualified row adds to its stream's and the station's sums
// and puts one 64-bit value into a set of the distinct listeners, its
// (address, agent) hash with the stream's slot in the low bits, so that one
// sort of the set at the end gives every stream's count and the station's.
// The set grows with the listeners, not the sessions: a year of sessions of
// listeners who come back holds a few thousand values. The peaks come from the
// buckets of the samples (stream_samples.h), each stream's and their sum.
#include "analytics/audience.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <string_view>
#include <unordered_map>

#include "analytics/stream_samples.h"
#include "store/store.h"

namespace sonarik::analytics {

namespace {

constexpr int64_t kNsecPerSec = 1'000'000'000;
constexpr double kNsecPerHour = 3600.0 * 1e9;

// The finaliser of splitmix64: spreads every input bit over the output.
uint64_t mix(uint64_t x) {
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// "a, b, c" of the parts that are not empty.
std::string joinPlace(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view p : parts) {
        if (p.empty()) continue;
        if (!out.empty()) out += ", ";
        out += p;
    }
    return out;
}

std::vector<PlaceHours> topPlaces(const std::unordered_map<std::string, int64_t>& nsecByLabel) {
    std::vector<std::pair<std::string, int64_t>> all(nsecByLabel.begin(), nsecByLabel.end());
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
        if (a.second != b.second) return a.second > b.second;
        return a.first < b.first;
    });
    std::vector<PlaceHours> out;
    for (size_t i = 0; i < all.size() && i < 10; ++i)
        out.push_back({std::move(all[i].first), static_cast<double>(all[i].second) / kNsecPerHour});
    return out;
}

// Distinct 64-bit values other than 0, in an open-addressed table at most
// half full.
class DistinctSet {
public:
    void Insert(uint64_t v) {
        if (2 * (used_ + 1) > slots_.size()) grow();
        for (size_t i = indexOf(v);; i = (i + 1) & (slots_.size() - 1)) {
            if (slots_[i] == v) return;
            if (slots_[i] == 0) {
                slots_[i] = v;
                ++used_;
                return;
            }
        }
    }
    // A day's values at once: the slots of those a little ahead are fetched
    // into the cache while the current one is placed, as the table outgrows it.
    void InsertAll(const std::vector<uint64_t>& values) {
        constexpr size_t kAhead = 16;
        for (size_t i = 0; i < values.size(); ++i) {
            if (i + kAhead < values.size() && !slots_.empty()) __builtin_prefetch(&slots_[indexOf(values[i + kAhead])]);
            Insert(values[i]);
        }
    }
    // The values ascending; the set is left empty.
    std::vector<uint64_t> TakeSorted() {
        std::vector<uint64_t> out = std::move(slots_);
        std::erase(out, 0);
        std::sort(out.begin(), out.end());
        slots_.clear();
        used_ = 0;
        return out;
    }

private:
    size_t indexOf(uint64_t v) const { return static_cast<size_t>((v * 0x9e3779b97f4a7c15ULL) >> shift_); }
    void grow() {
        std::vector<uint64_t> old = std::move(slots_);
        slots_.assign(old.empty() ? 1024 : 2 * old.size(), 0);
        shift_ = 64 - std::countr_zero(slots_.size());
        used_ = 0;
        for (uint64_t v : old)
            if (v != 0) Insert(v);
    }

    std::vector<uint64_t> slots_;
    size_t used_ = 0;
    int shift_ = 64;
};

// One day's listening time per place, a place being a code (the city, or the
// region) qualified by two more (region and country, or country alone).
// Looked up through the first code, whose few qualified entries are chained:
// no hashing per row, and a day's places are few.
class DayPlaces {
public:
    struct Entry {
        uint32_t code, q1, q2;
        int64_t nsec = 0;
        uint32_t next = kEnd;
    };

    void Reset(size_t codes) {
        head_.assign(codes, kEnd);
        entries_.clear();
    }
    void Add(uint32_t code, uint32_t q1, uint32_t q2, int64_t nsec) {
        uint32_t* link = &head_[code];
        while (*link != kEnd && (entries_[*link].q1 != q1 || entries_[*link].q2 != q2)) link = &entries_[*link].next;
        uint32_t at = *link;
        if (at == kEnd) {
            // The link may lie in an entry, which the new entry can move: set it first.
            at = *link = static_cast<uint32_t>(entries_.size());
            entries_.push_back({code, q1, q2});
        }
        entries_[at].nsec += nsec;
    }
    const std::vector<Entry>& Entries() const { return entries_; }

private:
    static constexpr uint32_t kEnd = UINT32_MAX;
    std::vector<uint32_t> head_;
    std::vector<Entry> entries_;
};

// The session pass. Slots 0 .. n-1 are the streams asked for, slot n every
// other stream the scan keeps (they count for the station only).
class SessionSums {
public:
    SessionSums(const PeriodScan& scan, const std::vector<std::string>& ids, int64_t minSec)
        : scan_(scan),
          ids_(ids),
          minSec_(minSec),
          fromNs_(scan.selection().from.UnixNanos()),
          toNs_(scan.selection().to.UnixNanos()),
          slotBits_(static_cast<int>(std::bit_width(ids.size()))),
          slots_(ids.size() + 1) {}

    static constexpr ColumnSet kColumns =
        PeriodScan::kFilterColumns | Columns({SessionColumns::kDuration, SessionColumns::kIP, SessionColumns::kAgent,
                                              SessionColumns::kCountryName, SessionColumns::kRegion,
                                              SessionColumns::kCity});

    void AddDay(const SessionColumns& day) {
        const auto code = scan_.StreamCode(day.texts);
        if (!code) return;
        const Texts& t = day.texts;
        slotOf_.assign(t.Size(), static_cast<uint32_t>(ids_.size()));
        for (size_t k = 0; k < ids_.size(); ++k)
            if (auto c = t.Find(ids_[k])) slotOf_[*c] = static_cast<uint32_t>(k);
        textHash_.assign(t.Size(), 0);
        dayListeners_.clear();
        dayRegions_.Reset(t.Size());
        dayCities_.Reset(t.Size());
        for (size_t i = 0; i < day.Rows(); ++i) {
            if (!scan_.Kept(day, i, *code) || day.durationSec[i] < minSec_) continue;
            const int64_t start = NanosOf(day.startSec[i], day.startNsec[i]);
            const int64_t end = NanosOf(day.endSec[i], day.endNsec[i]);
            const int64_t overlap = std::max<int64_t>(0, std::min(end, toNs_) - std::max(start, fromNs_));
            const bool active = overlap > 0;
            const bool started = active && start >= fromNs_ && start <= toNs_;
            const uint32_t slot = slotOf_[day.stream[i]];
            for (AudienceFigures* f : {&slots_[slot], &station_}) {
                f->sessions += 1;
                f->active += active;
                f->starts += started;
                f->listeningNsec += overlap;
            }
            const uint64_t pair = mix(hashOf(t, day.ip[i]) ^ mix(hashOf(t, day.agent[i]) + 0x9e3779b97f4a7c15ULL));
            dayListeners_.push_back((pair | 1) << slotBits_ | slot);
            if (!t.At(day.region[i]).empty()) dayRegions_.Add(day.region[i], day.countryName[i], 0, overlap);
            if (!t.At(day.city[i]).empty()) dayCities_.Add(day.city[i], day.region[i], day.countryName[i], overlap);
        }
        listeners_.InsertAll(dayListeners_);
        for (const DayPlaces::Entry& e : dayRegions_.Entries()) regions_[joinPlace({t.At(e.code), t.At(e.q1)})] += e.nsec;
        for (const DayPlaces::Entry& e : dayCities_.Entries())
            cities_[joinPlace({t.At(e.code), t.At(e.q1), t.At(e.q2)})] += e.nsec;
    }

    // The figures of the streams asked for, in order, and of the station.
    AudienceReport Finish(int64_t periodNsec) {
        countListeners();
        AudienceReport out;
        out.streams.assign(slots_.begin(), slots_.end() - 1);
        out.station = station_;
        derive(out.station, periodNsec);
        for (AudienceFigures& f : out.streams) derive(f, periodNsec);
        out.regions = topPlaces(regions_);
        out.cities = topPlaces(cities_);
        return out;
    }

private:
    // The day's text hash, computed on first use (0 marks "not yet").
    uint64_t hashOf(const Texts& t, uint32_t code) {
        uint64_t& h = textHash_[code];
        if (h == 0) h = std::hash<std::string_view>{}(t.At(code)) | 1;
        return h;
    }

    // Sorted, the slots of one pair come next to each other.
    void countListeners() {
        const std::vector<uint64_t> values = listeners_.TakeSorted();
        const uint64_t slotMask = (uint64_t{1} << slotBits_) - 1;
        for (size_t i = 0; i < values.size(); ++i) {
            slots_[values[i] & slotMask].cume += 1;
            if (i == 0 || (values[i - 1] >> slotBits_) != (values[i] >> slotBits_)) station_.cume += 1;
        }
    }

    static void derive(AudienceFigures& f, int64_t periodNsec) {
        f.tlhHours = static_cast<double>(f.listeningNsec) / kNsecPerHour;
        f.aas = periodNsec > 0 ? static_cast<double>(f.listeningNsec) / static_cast<double>(periodNsec) : 0;
        f.tslSec = f.cume > 0 ? f.listeningNsec / kNsecPerSec / f.cume : 0;
        f.atslSec = f.active > 0 ? f.listeningNsec / kNsecPerSec / f.active : 0;
        f.avgSessionSec = f.sessions > 0 ? f.listeningNsec / kNsecPerSec / f.sessions : 0;
    }

    const PeriodScan& scan_;
    const std::vector<std::string>& ids_;
    int64_t minSec_, fromNs_, toNs_;
    int slotBits_;
    std::vector<AudienceFigures> slots_;
    AudienceFigures station_;
    DistinctSet listeners_;
    std::unordered_map<std::string, int64_t> regions_, cities_;
    // Per day, reused.
    std::vector<uint32_t> slotOf_;
    std::vector<uint64_t> textHash_;
    std::vector<uint64_t> dayListeners_;
    DayPlaces dayRegions_, dayCities_;
};

// The peaks of the buckets: slots 0 .. n-1 the streams, slot n their sum.
class Peaks {
public:
    explicit Peaks(size_t streams) : best_(streams + 1) {}

    void Add(int64_t start, std::span<const BucketValue> values) {
        int64_t sum = 0;
        for (const BucketValue& v : values) {
            put(v.slot, start, v.listeners);
            sum += v.listeners;
        }
        if (!values.empty()) put(best_.size() - 1, start, sum);
    }
    // The largest value of slot k and the start of the first bucket reaching it.
    void Peak(size_t k, AudienceFigures& f) const {
        if (!best_[k].seen) return;
        f.peakListeners = best_[k].listeners;
        f.peakTime = Instant::LocalFromUnix(best_[k].start);
    }

private:
    struct Best {
        bool seen = false;
        int64_t listeners = 0, start = 0;
    };
    void put(size_t k, int64_t start, int64_t listeners) {
        Best& b = best_[k];
        if (b.seen && (listeners < b.listeners || (listeners == b.listeners && start >= b.start))) return;
        b = {true, listeners, start};
    }
    std::vector<Best> best_;
};

}  // namespace

AudienceReport Audience(PeriodScan& scan, const std::vector<std::string>& streamIDs, int64_t minSessionSec,
                        int64_t pollStep) {
    SessionSums sessions(scan, streamIDs, minSessionSec);
    scan.SessionDays(SessionSums::kColumns, [&](const SessionColumns& day) { sessions.AddDay(day); });
    Peaks peaks(streamIDs.size());
    ForEachBucket(scan, streamIDs, pollStep > 0 ? pollStep : 30,
                  [&](int64_t start, int64_t, std::span<const BucketValue> values) { peaks.Add(start, values); });

    AudienceReport out = sessions.Finish(NanosBetween(scan.selection().from, scan.selection().to));
    for (size_t k = 0; k < out.streams.size(); ++k) peaks.Peak(k, out.streams[k]);
    peaks.Peak(streamIDs.size(), out.station);
    return out;
}

Selection PreviousPeriod(const Selection& sel) {
    const int64_t length = NanosBetween(sel.from, sel.to);
    return {sel.from.AddNanos(-length).InLocal(), sel.from, sel.stream};
}

std::optional<double> PercentChange(double before, double now) {
    if (before == 0) return std::nullopt;
    return (now - before) / before * 100.0;
}

}  // namespace sonarik::analytics
