// Cutting a day's samples into runs (see runs.h). The samples are taken in
// time order, equal times in the file's order: the ingest writes them in
// time, but an import may have added lines out of order.
#include "analytics/runs.h"

#include <algorithm>
#include <tuple>

#include "analytics/poll_step.h"

namespace sonarik::analytics {

namespace {

// Walks the kept rows in time order with one open run per stream, so runs of different streams
// interleave and stand in the order of their first samples. A sample either extends its stream's
// open run or starts a new one, which takes its place.
template <typename Keep>
void runsOf(const SampleColumns& cols, Keep keep, RunColumns& out) {
    out.Clear();
    // The runs keep the samples' stream and song codes, which mean something only with these
    // texts.
    out.texts = cols.texts;
    const int64_t step = cols.StepSec();
    out.step.assign(1, step);
    auto before = [&](uint32_t a, uint32_t b) {
        return std::tie(cols.timeSec[a], cols.timeNsec[a]) < std::tie(cols.timeSec[b], cols.timeNsec[b]);
    };
    std::vector<uint32_t> rows;
    rows.reserve(cols.Rows());
    for (uint32_t row = 0; row < cols.Rows(); ++row)
        if (keep(row)) rows.push_back(row);
    // Stable, so samples of equal time keep their row order and the later row decides the run's
    // last values.
    if (!std::is_sorted(rows.begin(), rows.end(), before)) std::stable_sort(rows.begin(), rows.end(), before);

    constexpr uint32_t kNone = UINT32_MAX;
    std::vector<uint32_t> open(cols.texts.Size(), kNone);  // each stream's run so far, by the stream's code
    for (const uint32_t row : rows) {
        const bool playing = cols.online[row] && !cols.texts.At(cols.song[row]).empty();
        const int64_t listeners = cols.listeners[row];
        // A reference into open, so setting run below also records the stream's new run.
        uint32_t& run = open[cols.stream[row]];
        // Samples that play nothing join whatever their song codes; the run keeps the first one's
        // code.
        if (run != kNone && out.playing[run] == playing && (!playing || out.song[run] == cols.song[row])) {
            out.peak[run] = std::max(out.peak[run], listeners);
            // Must come before the last values are replaced, as it counts the previous sample: 10
            // listeners at second 100, the next sample at 200 and a step of 30 add 10 * 60 = 600.
            out.listenerSeconds[run] += out.lastListeners[run] * CoveredSec(cols.timeSec[row] - out.lastSec[run], step);
            out.lastListeners[run] = listeners;
            out.lastSec[run] = cols.timeSec[row], out.lastNsec[run] = cols.timeNsec[row];
            out.lastOffset[run] = cols.timeOffset[row];
            continue;
        }
        // Taken before the columns grow, so it is the new run's index.
        run = static_cast<uint32_t>(out.Rows());
        out.startSec.push_back(cols.timeSec[row]), out.lastSec.push_back(cols.timeSec[row]);
        out.startNsec.push_back(cols.timeNsec[row]), out.lastNsec.push_back(cols.timeNsec[row]);
        out.startOffset.push_back(cols.timeOffset[row]), out.lastOffset.push_back(cols.timeOffset[row]);
        out.stream.push_back(cols.stream[row]);
        out.song.push_back(cols.song[row]);
        out.playing.push_back(playing ? 1 : 0);
        out.atStart.push_back(listeners), out.peak.push_back(listeners);
        // Starts at 0 because a sample's time is known only when the next one comes; the run's
        // last sample stays uncounted here.
        out.listenerSeconds.push_back(0), out.lastListeners.push_back(listeners);
    }
}

}  // namespace

void RunsOf(const SampleColumns& cols, RunColumns& out) {
    runsOf(cols, [](uint32_t) { return true; }, out);
}

void RunsOf(const SampleColumns& cols, const Instant& from, const Instant& to, RunColumns& out) {
    const auto first = std::make_tuple(from.UnixSeconds(), from.Nanos());
    const auto last = std::make_tuple(to.UnixSeconds(), to.Nanos());
    runsOf(
        cols,
        [&](uint32_t row) {
            const auto t = std::tie(cols.timeSec[row], cols.timeNsec[row]);
            // Both ends belong to the period, to the nanosecond.
            return !(t < first) && !(last < t);
        },
        out);
}

}  // namespace sonarik::analytics
