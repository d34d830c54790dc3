// The reports page and report.csv over a year of two streams (365 days x
// 20,000 sessions a day, polled every 30 s), each against the statistics page
// over the same period in the same run (goal: both under 1 s).
//
//   reports_bench [--days N] [--sessions-per-day N] [--dir DIR (kept, reused)]
#include <cstdio>

#include "bench_history.h"

namespace sonarik::testing {
namespace {

std::string date(const Instant& t) { return DateText(t.Civil()); }

int main(int argc, char** argv) {
    BenchHistory history(BenchOptions::Parse(argc, argv, {.streams = 2}));
    analytics::DayIndex index(history.store());
    history.IndexClosedDays(index);
    BenchFront front(history.store());

    const Instant from = history.now().AddSeconds(-history.options().days * 86400).InLocal();
    const std::string period = "?from=" + date(from) + "T00:00&to=" + date(history.now());
    std::string body;
    auto timed = [&](const std::string& path) {
        body = front.Get(path);  // the first answer also fills the OS's file cache
        return BestOf(3, [&] { body = front.Get(path); });
    };
    const double stats = timed("/sessions" + period);
    std::printf("statistics page, %lld days: %.3f s\n", static_cast<long long>(history.options().days), stats);
    const double page = timed("/reports" + period);
    std::printf("reports page: %.3f s (%zu bytes, goal < 1 s); ratio to the statistics page %.2f\n", page, body.size(),
                page / stats);
    const double csv = timed("/export/report.csv" + period);
    std::printf("report.csv: %.3f s (%zu bytes, goal < 1 s); ratio to the statistics page %.2f\n", csv, body.size(),
                csv / stats);
    return 0;
}

}  // namespace
}  // namespace sonarik::testing

int main(int argc, char** argv) { return sonarik::testing::main(argc, argv); }
