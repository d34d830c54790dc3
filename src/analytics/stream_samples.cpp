// Buckets and spans of the samples of a period (see stream_samples.h). Each
// day's rows of the streams asked for are sorted on their own; only the last
// bucket of a day can meet the first one of the next (a bucket across
// midnight), so it waits until the next day is seen.
#include "analytics/stream_samples.h"

#include <algorithm>
#include <tuple>

#include "analytics/poll_step.h"

namespace sonarik::analytics {

namespace {

constexpr uint32_t kNone = UINT32_MAX;
constexpr ColumnSet kWanted = Columns({SampleColumns::kTimeSec, SampleColumns::kTimeNsec, SampleColumns::kStream,
                                       SampleColumns::kListeners, SampleColumns::kStep});

int64_t floorDiv(int64_t a, int64_t b) { return a / b - (a % b < 0 ? 1 : 0); }

// The slot of each of the day's stream codes; false when none is asked for.
bool slotsOf(const Texts& texts, const std::vector<std::string>& ids, std::vector<uint32_t>& slotOf) {
    slotOf.assign(texts.Size(), kNone);
    bool any = false;
    for (size_t k = ids.size(); k-- > 0;)
        if (auto code = texts.Find(ids[k])) slotOf[*code] = static_cast<uint32_t>(k), any = true;
    return any;
}

struct Row {
    int64_t key;  // the bucket, or nothing for spans
    uint32_t slot;
    int64_t sec;
    int32_t nsec;
    int64_t listeners;
    auto order() const { return std::tie(key, slot, sec, nsec); }
};

// The day's rows of the slots within the period, sorted by (key, slot, time);
// equal times keep the file's order.
template <typename KeyOf>
void rowsOf(const SampleColumns& day, const Selection& sel, const std::vector<uint32_t>& slotOf, KeyOf keyOf,
            std::vector<Row>& rows) {
    rows.clear();
    for (size_t i = 0; i < day.Rows(); ++i) {
        const uint32_t slot = slotOf[day.stream[i]];
        if (slot == kNone) continue;
        const Instant t = Instant::FromUnix(day.timeSec[i], day.timeNsec[i]);
        if (t < sel.from || t > sel.to) continue;
        rows.push_back({keyOf(day.timeSec[i]), slot, day.timeSec[i], day.timeNsec[i], day.listeners[i]});
    }
    auto before = [](const Row& a, const Row& b) { return a.order() < b.order(); };
    if (!std::is_sorted(rows.begin(), rows.end(), before)) std::stable_sort(rows.begin(), rows.end(), before);
}

// One bucket being filled, its values ascending by slot.
struct Bucket {
    int64_t start = 0, step = 0;
    std::vector<BucketValue> values;
    // The value of slot, the later one replacing the earlier.
    void Put(uint32_t slot, int64_t listeners) {
        auto it = std::lower_bound(values.begin(), values.end(), slot,
                                   [](const BucketValue& v, uint32_t s) { return v.slot < s; });
        if (it != values.end() && it->slot == slot) it->listeners = listeners;
        else values.insert(it, {slot, listeners});
    }
};

}  // namespace

void ForEachBucket(PeriodScan& scan, const std::vector<std::string>& ids, int64_t fallbackStep,
                   const std::function<void(int64_t, int64_t, std::span<const BucketValue>)>& fn) {
    std::vector<uint32_t> slotOf;
    std::vector<Row> rows;
    Bucket open;  // the last bucket so far, not yet handed out
    bool pending = false;
    scan.SampleDays(kWanted, [&](const SampleColumns& day) {
        if (!slotsOf(day.texts, ids, slotOf)) return;
        const int64_t step = StepOr(day.StepSec(), fallbackStep);
        rowsOf(day, scan.selection(), slotOf, [&](int64_t sec) { return floorDiv(sec, step) * step; }, rows);
        for (const Row& r : rows) {
            if (pending && r.key != open.start) {
                fn(open.start, open.step, open.values);
                pending = false;
            }
            if (!pending) {
                open.start = r.key, open.step = step;
                open.values.clear();
                pending = true;
            }
            open.Put(r.slot, r.listeners);  // rows ascend by time within a slot: the last one stays
        }
    });
    if (pending) fn(open.start, open.step, open.values);
}

void ForEachSpan(PeriodScan& scan, const std::vector<std::string>& ids, int64_t fallbackStep,
                 const std::function<void(uint32_t, int64_t, int64_t, int64_t)>& fn) {
    struct Last {
        bool seen = false;
        int64_t sec = 0, listeners = 0, step = 0;
    };
    std::vector<Last> last(ids.size());
    std::vector<uint32_t> slotOf;
    std::vector<Row> rows;
    auto emit = [&](uint32_t slot, int64_t untilSec) {
        const Last& l = last[slot];
        if (l.seen && untilSec > l.sec) fn(slot, l.sec, untilSec, l.listeners);
    };
    scan.SampleDays(kWanted, [&](const SampleColumns& day) {
        if (!slotsOf(day.texts, ids, slotOf)) return;
        const int64_t step = StepOr(day.StepSec(), fallbackStep);
        rowsOf(day, scan.selection(), slotOf, [](int64_t) { return int64_t{0}; }, rows);
        for (const Row& r : rows) {
            Last& l = last[r.slot];
            if (l.seen) emit(r.slot, l.sec + CoveredSec(r.sec - l.sec, l.step));
            l = {true, r.sec, r.listeners, step};
        }
    });
    const int64_t toSec = scan.selection().to.UnixSeconds();
    for (uint32_t slot = 0; slot < last.size(); ++slot)
        emit(slot, std::min(toSec, last[slot].sec + 2 * last[slot].step));
}

}  // namespace sonarik::analytics
