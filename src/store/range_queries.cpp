// The range queries of the statistics page: samples of one stream, listeners
// of several streams summed per bucket for the chart, and the sessions of a
// period with the open ones ending now. The day files are read without the
// store's lock; a line that does not parse is skipped.
#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "model/json.h"
#include "store/store.h"

namespace sonarik {

namespace {
// About the shortest session line the program writes (every key, empty values);
// shorter lines only cost the list a regrowth.
constexpr size_t kMinSessionLine = 200;
}  // namespace

std::vector<Sample> Store::SamplesRange(const std::string& streamID, Instant from, Instant to) const {
    std::vector<Sample> out;
    RecordParser parser;
    days_.Walk(from, to, kSamplesDir, [&](std::string_view line) {
        auto s = parser.Parse<Sample>(line);
        if (!s || s->StreamID != streamID || s->Time < from || s->Time > to) return;
        out.push_back(std::move(*s));
    });
    std::sort(out.begin(), out.end(), [](const Sample& a, const Sample& b) { return a.Time < b.Time; });
    return out;
}

int64_t ChartBucketKey(const Instant& t, int64_t bucketSec) {
    if (bucketSec <= 0) bucketSec = 30;
    const __int128 bucket = static_cast<__int128>(bucketSec) * 1'000'000'000;
    // Round to the nearest multiple counted from year 1, halfway up.
    __int128 rel = (static_cast<__int128>(t.UnixSeconds()) - Instant::kZeroSec) * 1'000'000'000 + t.Nanos();
    __int128 r = rel % bucket;
    __int128 rounded = r + r < bucket ? rel - r : rel + (bucket - r);
    __int128 unixNanos = rounded + static_cast<__int128>(Instant::kZeroSec) * 1'000'000'000;
    __int128 key = unixNanos / 1'000'000'000;
    if (unixNanos < 0 && unixNanos % 1'000'000'000 != 0) --key;
    return static_cast<int64_t>(key);
}

std::vector<Sample> ChartSeries(const std::unordered_map<int64_t, int64_t>& sums) {
    std::vector<Sample> out;
    out.reserve(sums.size());
    for (const auto& [key, listeners] : sums) {
        Sample s;
        s.StreamID = "ALL";
        s.Time = Instant::LocalFromUnix(key);
        s.Online = true;
        s.Listeners = listeners;
        out.push_back(std::move(s));
    }
    std::sort(out.begin(), out.end(), [](const Sample& a, const Sample& b) { return a.Time < b.Time; });
    return out;
}

std::vector<Sample> Store::SamplesRangeMulti(const std::vector<std::string>& streamIDs, Instant from, Instant to,
                                             int64_t bucketSec) const {
    std::unordered_map<int64_t, int64_t> sums;  // bucket key in Unix seconds -> listeners
    for (const std::string& id : streamIDs)
        for (const Sample& s : SamplesRange(id, from, to)) sums[ChartBucketKey(s.Time, bucketSec)] += s.Listeners;
    return ChartSeries(sums);
}

void Store::VisitSessions(Instant from, Instant to, const std::string& streamID,
                          const std::function<void(Session&)>& fn) const {
    RecordParser parser;
    days_.Walk(from, to, kSessionsDir, [&](std::string_view line) {
        auto s = parser.Parse<Session>(line);
        if (!s || (!streamID.empty() && s->StreamID != streamID) || s->End < from || s->Start > to) return;
        fn(*s);
    });
    VisitOpenSessions(from, to, streamID, fn);
}

void Store::VisitOpenSessions(Instant from, Instant to, const std::string& streamID,
                              const std::function<void(Session&)>& fn) const {
    std::vector<Session> open;
    {
        std::shared_lock lock(mu_);
        const Instant now = clock_();
        if (now < from) return;
        for (const auto& [id, state] : live_) {
            if (!streamID.empty() && id != streamID) continue;
            for (const auto& [key, s] : state.active) {
                if (s.Start > to) continue;
                open.push_back(s);
                open.back().End = now;
            }
        }
    }
    for (Session& s : open) fn(s);
}

std::vector<Session> Store::SessionsRange(Instant from, Instant to, const std::string& streamID) const {
    std::vector<Session> out;
    // Room for every line the files could hold, so that no session is moved to
    // fresh memory again while the list grows: only the slots filled are ever
    // touched, and first touches of memory are the dearest part of this query.
    out.reserve(days_.Bytes(from, to, kSessionsDir) / kMinSessionLine + 64);
    VisitSessions(from, to, streamID, [&](Session& s) { out.push_back(std::move(s)); });
    // Sessions are large: sort their start times with indices, then move each
    // session once into place by following the permutation's cycles.
    std::vector<std::pair<Instant, uint32_t>> order(out.size());
    for (uint32_t i = 0; i < out.size(); ++i) order[i] = {out[i].Start, i};
    // Stable: equal starts keep the order of the files and their lines, so
    // every reader of the history lists them alike.
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < order.size(); ++i) {
        if (order[i].second == i) continue;
        Session held = std::move(out[i]);
        size_t at = i;
        while (order[at].second != i) {
            size_t from_ = order[at].second;
            out[at] = std::move(out[from_]);
            order[at].second = static_cast<uint32_t>(at);
            at = from_;
        }
        out[at] = std::move(held);
        order[at].second = static_cast<uint32_t>(at);
    }
    return out;
}

}  // namespace sonarik
