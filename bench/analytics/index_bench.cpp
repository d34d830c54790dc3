// Benchmarks of the day index, each printed as a ratio against a reference
// measured in the same run, over a generated history of 365 days with 20,000
// sessions and 2,880 samples a day (in /tmp):
//  - building one day's index against parsing that day's JSON once (goal <= 2x);
//  - the statistics page over 90 days, index built, against DuckDB computing
//    the same figures from the JSON day files (goal <= 0.1x);
//  - the page over 365 days (goal < 0.5 s), against a bare read of the index
//    files it reads;
//  - the page's peak memory over 365 days above the idle process (goal < 64 MB);
//  - sessions.csv over 90 days against the same bytes sent from memory (goal <= 3x);
//  - the walk past a period's end, for a period of 1 day and of 90 days that
//    ended at 23:00 some 100 days ago: the days and bytes it reads beyond the period's own,
//    and their share of the time of the period's figures; the look at the later
//    days' spans (index headers, today's JSON parsed at the run's first look).
//
//   index_bench [--days N] [--sessions-per-day N] [--dir DIR (kept, reused)]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include <httplib.h>

#include "analytics/chart_series.h"
#include "analytics/day_index.h"
#include "analytics/index_builder.h"
#include "bench_history.h"
#include "model/json.h"
#include "peak_memory.h"
#include "platform/regular_file.h"
#include "support/memory_server.h"
#include "web/stats.h"

namespace sonarik::analytics {
namespace {

using testing::BestOf;
using testing::Seconds;


// The standard output of a command.
std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
    return out;
}

std::string date(const Instant& t) { return DateText(t.Civil()); }

// Bytes of what a day of sessions is read from: its index when closed, its JSON when today.
int64_t bytesOf(DayIndex& index, const DayFile& f, int64_t today) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(f.day < today ? index.PathOf(Kind::Sessions, f.day) : f.path, ec);
    return ec ? 0 : static_cast<int64_t>(size);
}

// What the walk over a period reads beyond its own days, and what that costs.
void walkPastTheEnd(DayIndex& index, const Instant& now, int64_t days) {
    const Store& store = index.store();
    const CivilTime c = now.Civil();
    const int64_t today = DaysFromCivil(c.year, c.month, c.day);
    // An hour before midnight: the sessions that run past it are in the next day's file.
    const Instant to = Instant::FromLocalCivil(CivilFromDays(today - 100)).AddSeconds(-3600).InLocal();
    const Selection sel{to.AddSeconds(-days * 86400).InLocal(), to, ""};
    const std::vector<DayFile> own = DayFilesOf(store, sel.from, sel.to, Kind::Sessions);
    std::vector<DayFile> more;
    int64_t ownBytes = 0, moreBytes = 0;
    for (const DayFile& f : own) ownBytes += bytesOf(index, f, today);
    // The first look of the run at today's span parses its JSON; later ones find it remembered.
    std::vector<DayFile> walked;
    auto list = [&] {
        PeriodScan scan(index, sel, now);
        walked = scan.SessionFiles();
    };
    const double firstListing = BestOf(1, list);
    const double listing = BestOf(3, list);
    for (const DayFile& f : walked)
        if (std::none_of(own.begin(), own.end(), [&](const DayFile& o) { return o.day == f.day; })) {
            more.push_back(f);
            moreBytes += bytesOf(index, f, today);
        }
    int64_t sessions = 0;
    const double figures = BestOf(3, [&] {
        PeriodScan scan(index, sel, now);
        web::StatsAggregator agg(false);
        scan.SessionDays(SessionTally::kColumns, [&](const SessionColumns& d) { agg.AddDay(scan, d); });
        sessions = agg.Finish().Count;
    });
    const double extra = BestOf(3, [&] {
        SessionColumns cols;
        for (const DayFile& f : more) {
            if (f.day < today) index.Load(f, SessionTally::kColumns, cols);
            else ParseDay(store, f.day, cols);
        }
    });
    std::string which;
    for (const DayFile& f : more) which += " " + DateText(CivilFromDays(f.day)) + (f.day < today ? "" : " (today, JSON)");
    std::printf("walk past the end, %lld day(s) to %s: %zu days (%.1f MB) of its own, %zu more (%.1f MB):%s; "
                "%lld sessions in %.4f s, of which the days more %.4f s (ratio %.2f) and the look at every later "
                "day's span %.4f s (first look %.4f s)\n",
                static_cast<long long>(days), FormatRFC3339(to).c_str(), own.size(), ownBytes / 1e6, more.size(),
                moreBytes / 1e6, which.c_str(), static_cast<long long>(sessions), figures, extra, extra / figures,
                listing, firstListing);
}

int main(int argc, char** argv) {
    testing::BenchHistory history(testing::BenchOptions::Parse(argc, argv, {}));
    Store& store = history.store();
    const std::string id = history.streamIDs()[0];
    const Instant now = history.now();

    // One closed day in the middle: its index built against its JSON parsed once.
    DayIndex index(store);
    const std::vector<DayFile> sessionDays = AllDayFiles(store, Kind::Sessions);
    const DayFile& day = sessionDays[sessionDays.size() / 2];
    size_t parsed = 0;
    const double parse = BestOf(3, [&] {
        RecordParser parser;
        parsed = 0;
        ForEachLineOfDay(store, Kind::Sessions, day.day, [&](std::string_view line) {
            if (parser.Parse<Session>(line)) ++parsed;
        });
    });
    const double build = BestOf(3, [&] {
        std::filesystem::remove(index.PathOf(Kind::Sessions, day.day));
        index.Ensure(Kind::Sessions, day);
    });
    std::printf("build one day's index (%zu sessions): %.3f s; parse its JSON once: %.3f s; ratio %.2f (goal <= 2)\n",
                parsed, build, parse, build / parse);

    history.IndexClosedDays(index);
    for (int64_t days : {1, 90}) walkPastTheEnd(index, now, days);
    testing::BenchFront front(store);
    std::string body;
    auto get = [&](const std::string& path) { body = front.Get(path); };

    // 90 days: the page against DuckDB on the same day files.
    const Instant from90 = now.AddSeconds(-90 * 86400).InLocal();
    get("/sessions?period=3m");
    const double page90 = BestOf(3, [&] { get("/sessions?period=3m"); });
    const double page90u = BestOf(3, [&] { get("/sessions?period=3m&unique=on"); });
    const std::string duck = run("cd " SONARIK_SOURCE_DIR "/bench/analytics && node duckdb_stats.mjs " + history.options().dir + " " +
                                 FormatRFC3339(from90) + " " + FormatRFC3339(now) + " " + date(from90) + " " +
                                 date(now) + " 2>&1");
    const double duckdb = std::atof(duck.c_str());
    std::printf("statistics page, 90 days: %.3f s (unique: %.3f s, %zu bytes); DuckDB on the JSON: %s",
                page90, page90u, body.size(), duck.c_str());
    if (duckdb > 0) std::printf("  ratio %.3f (goal <= 0.1)\n", page90 / duckdb);

    // 365 days: the page against reading its index files bare.
    const Instant from365 = now.AddSeconds(-365 * 86400).InLocal();
    const std::string year = "/sessions?from=" + date(from365) + "T00:00&to=" + date(now);
    get(year);
    const double page365 = BestOf(3, [&] { get(year); });
    size_t bytes = 0;
    const double bare = BestOf(3, [&] {
        std::vector<char> buf(1 << 20);
        bytes = 0;
        for (Kind kind : {Kind::Sessions, Kind::Samples}) {
            for (const DayFile& f : DayFilesOf(store, from365, now, kind)) {
                auto in = InputFile::Open(index.PathOf(kind, f.day));
                if (!in) continue;
                for (int64_t at = 0; at < in->Size();) {
                    auto n = in->ReadAt(at, buf);
                    if (!n || *n == 0) break;
                    at += static_cast<int64_t>(*n);
                }
                bytes += static_cast<size_t>(in->Size());
            }
        }
    });
    std::printf("statistics page, 365 days: %.3f s (goal < 0.5); bare read of its index files (%.0f MB): %.3f s; "
                "ratio %.2f\n",
                page365, bytes / 1e6, bare, page365 / bare);

    // The page's two halves apart: the figures from the sessions, the chart's series from the samples.
    for (const Instant& from : {from90, from365}) {
        const Selection sel{from, now, ""};
        const double figures = BestOf(3, [&] {
            PeriodScan scan(index, sel, now);
            web::StatsAggregator agg(false);
            scan.SessionDays(SessionTally::kColumns, [&](const SessionColumns& d) { agg.AddDay(scan, d); });
            (void)agg.Finish();
        });
        size_t points = 0;
        const double series = BestOf(3, [&] {
            PeriodScan scan(index, sel, now);
            points = SummedSeries(scan, {id}, 30).size();
        });
        std::printf("  %lld days: figures from the index %.3f s; chart series %.3f s (%zu points)\n",
                    static_cast<long long>(SecondsBetween(from, now) / 86400), figures, series, points);
    }

    // Peak memory of the 365-day page, fetched by curl so the body stays out of this process.
    const std::string url = front.URL();
    testing::PeakMemory peak;
    run("curl -s -o /dev/null '" + url + year + "'");
    std::printf("statistics page, 365 days: peak memory %.1f MB above idle (goal < 64)\n", peak.MB());
    peak.Reset();
    run("curl -s -o /dev/null '" + url + year + "&unique=on'");
    std::printf("  with unique=on: %.1f MB above idle\n", peak.MB());

    // sessions.csv over 90 days against the same bytes sent from memory over HTTP.
    get("/export/sessions.csv?period=3m");
    const double csv = BestOf(3, [&] { get("/export/sessions.csv?period=3m"); });
    const std::string csvBody = body;
    testing::MemoryServer memory(csvBody);
    const double fromMemory = BestOf(3, [&] {
        if (!memory.Fetch()) std::exit(1);
    });
    std::printf("sessions.csv, 90 days: %.3f s (%.0f MB); same bytes from memory: %.3f s; ratio %.2f (goal <= 3)\n", csv,
                csvBody.size() / 1e6, fromMemory, csv / fromMemory);

    return 0;
}

}  // namespace
}  // namespace sonarik::analytics

int main(int argc, char** argv) { return sonarik::analytics::main(argc, argv); }
