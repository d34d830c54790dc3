// plays.csv over a generated history of 365 days of two streams polled every
// 30 seconds, the song changing every 4 minutes (in /tmp), index built: the
// export over HTTP against the same bytes sent from memory (goal <= 3x), the
// walk over the plays alone, without writing them, and the bare read of the
// runs of the samples it walks. Then the walk over a second history whose
// second stream keeps one title all year: the other stream's plays wait for
// that one long play, at most 4096 of them before the walk follows it ahead
// to its end (kept in DIR-kept), against the walk that lets them all wait.
//
//   plays_bench [--days N] [--dir DIR (kept, reused)]
#include <algorithm>
#include <cstdio>

#include "analytics/plays.h"
#include "bench_history.h"
#include "peak_memory.h"
#include "support/memory_server.h"

namespace sonarik::analytics {
namespace {

using testing::BestOf;

// The walk over a year where the last stream keeps one title.
void keptTitle(testing::BenchOptions opt) {
    opt.lastKeepsTitle = true;
    if (!opt.dir.empty()) opt.dir += "-kept";
    testing::BenchHistory history(opt);
    DayIndex index(history.store());
    history.IndexClosedDays(index);
    const Instant now = history.now(), from = now.AddSeconds(-opt.days * 86400).InLocal();
    for (size_t maxWaiting : {size_t{4096}, SIZE_MAX}) {
        size_t plays = 0;
        testing::PeakMemory peak;
        const double walk = BestOf(3, [&] {
            PeriodScan scan(index, {from, now, ""}, now);
            plays = 0;
            PlaysInOrder(scan, 30, kMinSessionSecDefault, [&](const Play&) { return ++plays > 0; }, maxWaiting);
        });
        std::printf("  one stream keeping its title, %s: %.3f s (%zu plays), peak memory %.1f MB above idle\n",
                    maxWaiting == SIZE_MAX ? "every play waiting for it" : "at most 4096 plays waiting", walk, plays,
                    peak.MB());
    }
}

int main(int argc, char** argv) {
    const testing::BenchOptions opt = testing::BenchOptions::Parse(argc, argv, {.sessionsPerDay = 0, .streams = 2});
    testing::BenchHistory history(opt);
    const int64_t days = history.options().days;
    const Instant now = history.now();
    DayIndex index(history.store());
    history.IndexClosedDays(index);
    testing::BenchFront front(history.store());
    std::string body;
    auto get = [&](const std::string& path) { body = front.Get(path); };

    const Instant from = now.AddSeconds(-days * 86400).InLocal();
    const std::string url = "/export/plays.csv?from=" + DateText(from.Civil()) + "T00:00&to=" + DateText(now.Civil());
    get(url);
    const double csv = BestOf(3, [&] { get(url); });
    const std::string csvBody = body;
    const size_t rows = static_cast<size_t>(std::count(csvBody.begin(), csvBody.end(), '\n')) - 1;

    // The same body made in the process and thrown away: the export's own work, without HTTP.
    const double made = BestOf(3, [&] {
        web::Request req;
        req.method = "GET";
        req.path = "/export/plays.csv";
        req.rawQuery = url.substr(url.find('?') + 1);
        req.query = web::ParseQuery(req.rawQuery);
        req.headers = {{"Host", "127.0.0.1"}};
        req.remoteAddr = "127.0.0.1";
        web::Response w;
        front.Server().ServeHTTP(w, req);
        size_t bytes = 0;
        if (w.stream) w.stream([&](std::string_view piece) { return (bytes += piece.size()) > 0; });
        if (bytes != csvBody.size()) std::exit(1);
    });

    testing::MemoryServer memory(csvBody);
    const double fromMemory = BestOf(3, [&] {
        if (!memory.Fetch()) std::exit(1);
    });

    size_t plays = 0;
    const double walk = BestOf(3, [&] {
        PeriodScan scan(index, {from, now, ""}, now);
        plays = 0;
        PlaysInOrder(scan, 30, kMinSessionSecDefault, [&](const Play&) { return ++plays > 0; });
    });

    const double read = BestOf(3, [&] {
        PeriodScan scan(index, {from, now, ""}, now);
        scan.RunDaysWhile([](int64_t, const RunColumns&) { return true; });
    });

    std::printf("plays.csv, %lld days: %.3f s (%zu plays, %.0f MB); same bytes from memory: %.3f s; ratio %.2f "
                "(goal <= 3)\n",
                static_cast<long long>(days), csv, rows, csvBody.size() / 1e6, fromMemory, csv / fromMemory);
    std::printf("  made in the process, not sent: %.3f s; the plays alone, not written: %.3f s (%zu plays); the runs' "
                "index read alone: %.3f s\n",
                made, walk, plays, read);
    keptTitle(opt);
    return 0;
}

}  // namespace
}  // namespace sonarik::analytics

int main(int argc, char** argv) { return sonarik::analytics::main(argc, argv); }
