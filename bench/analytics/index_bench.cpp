// Benchmarks of the day index, each printed as a ratio against a reference
// measured in the same run, over a generated history of 365 days with 20,000
// sessions and 2,880 samples a day (in /tmp):
//  - building one day's index against parsing that day's JSON once (goal <= 2x);
//  - the statistics page over 90 days, index built, against DuckDB computing
//    the same figures from the JSON day files (goal <= 0.1x);
//  - the page over 365 days (goal < 0.5 s), against a bare read of the index
//    files it reads;
//  - the page's peak memory over 365 days above the idle process (goal < 64 MB);
//  - sessions.csv over 90 days against the same bytes sent from memory (goal <= 3x).
//
//   index_bench [--days N] [--sessions-per-day N] [--dir DIR (kept, reused)]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include <httplib.h>

#include "analytics/chart_series.h"
#include "analytics/day_index.h"
#include "web/stats.h"
#include "model/json.h"
#include "platform/regular_file.h"
#include "support/best_of.h"
#include "support/memory_server.h"
#include "web/history.h"
#include "web/http_server.h"

namespace sonarik::analytics {
namespace {

using Clock = testing::BenchClock;
using testing::BestOf;
using testing::Seconds;

// A field of /proc/self/status in kB.
int64_t statusKB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(field)) return std::atoll(line.c_str() + std::strlen(field) + 1);
    return 0;
}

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

int main(int argc, char** argv) {
    int64_t days = 365, perDay = 20000;
    std::string dir;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i];
        if (k == "--days") days = std::atoll(argv[i + 1]);
        else if (k == "--sessions-per-day") perDay = std::atoll(argv[i + 1]);
        else if (k == "--dir") dir = argv[i + 1];
    }
    const bool ownDir = dir.empty();
    if (ownDir) dir = (std::filesystem::temp_directory_path() / ("sonarik-index-bench-" + std::to_string(getpid()))).string();
    const bool reuse = !ownDir && std::filesystem::exists(JoinPath(dir, "sessions"));

    auto store = std::move(*Store::Open(dir));
    std::string id;
    if (!store->Streams().empty()) id = store->Streams()[0].ID;
    if (id.empty()) {
        Stream st;
        st.Name = "Main";
        st.Type = "icecast";
        st.StationID = store->PrimaryStation().ID;
        st.Enabled = true;
        id = store->SaveStream(st).first.ID;
    }
    const Instant now = Instant::Now();
    if (!reuse) {
        auto t = Clock::now();
        testing::HistoryPlan plan;
        plan.streamIDs = {id};
        plan.from = now.AddSeconds(-days * 86400 + 60).InLocal();
        plan.seconds = days * 86400 - 120;
        plan.pollSeconds = 30;
        plan.sessionsPerDay = perDay;
        testing::WriteHistory(dir, plan);
        std::printf("history: %lld days, %lld sessions/day, 2880 samples/day, written in %.1f s (%s)\n",
                    static_cast<long long>(days), static_cast<long long>(perDay), Seconds(Clock::now() - t),
                    dir.c_str());
    }

    // One closed day in the middle: its index built against its JSON parsed once.
    DayIndex index(*store);
    const std::vector<DayFile> sessionDays = AllDayFiles(*store, Kind::Sessions);
    const DayFile& day = sessionDays[sessionDays.size() / 2];
    size_t parsed = 0;
    const double parse = BestOf(3, [&] {
        RecordParser parser;
        parsed = 0;
        ForEachLineOfDay(*store, Kind::Sessions, day.day, [&](std::string_view line) {
            if (parser.Parse<Session>(line)) ++parsed;
        });
    });
    const double build = BestOf(3, [&] {
        std::filesystem::remove(index.PathOf(Kind::Sessions, day.day));
        index.Ensure(Kind::Sessions, day);
    });
    std::printf("build one day's index (%zu sessions): %.3f s; parse its JSON once: %.3f s; ratio %.2f (goal <= 2)\n",
                parsed, build, parse, build / parse);

    // Every closed day, as the background builder would leave them.
    const CivilTime today = now.Civil();
    const int64_t todayNum = DaysFromCivil(today.year, today.month, today.day);
    auto t = Clock::now();
    int64_t builtDays = 0;
    for (Kind kind : {Kind::Sessions, Kind::Samples})
        for (const DayFile& f : AllDayFiles(*store, kind))
            if (f.day < todayNum) builtDays += index.Ensure(kind, f);
    std::printf("indexed %lld day files in %.1f s\n", static_cast<long long>(builtDays), Seconds(Clock::now() - t));

    auto front = web::Server::New(*store, nullptr);
    web::HttpServer http(*front);
    if (!http.Bind("127.0.0.1:0")) return 1;
    std::thread serving([&] { (void)http.Serve(); });
    httplib::Client cli("127.0.0.1", http.Port());
    cli.set_read_timeout(600, 0);
    std::string body;
    auto get = [&](const std::string& path) {
        auto res = cli.Get(path);
        if (!res || res->status != 200) {
            std::fprintf(stderr, "GET %s failed\n", path.c_str());
            std::exit(1);
        }
        body = std::move(res->body);
    };

    // 90 days: the page against DuckDB on the same day files.
    const Instant from90 = now.AddSeconds(-90 * 86400).InLocal();
    get("/sessions?period=3m");
    const double page90 = BestOf(3, [&] { get("/sessions?period=3m"); });
    const double page90u = BestOf(3, [&] { get("/sessions?period=3m&unique=on"); });
    const std::string duck = run("cd " SONARIK_SOURCE_DIR "/bench/analytics && node duckdb_stats.mjs " + dir + " " +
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
            for (const DayFile& f : DayFilesOf(*store, from365, now, kind)) {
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
    const std::string url = "http://127.0.0.1:" + std::to_string(http.Port());
    const int64_t idle = statusKB("VmRSS:");
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    run("curl -s -o /dev/null '" + url + year + "'");
    const int64_t peak = statusKB("VmHWM:");
    std::printf("statistics page, 365 days: peak memory %.1f MB above idle (goal < 64)\n", (peak - idle) / 1024.0);
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    run("curl -s -o /dev/null '" + url + year + "&unique=on'");
    std::printf("  with unique=on: %.1f MB above idle\n", (statusKB("VmHWM:") - idle) / 1024.0);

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

    http.Shutdown(std::chrono::seconds(3));
    serving.join();
    store.reset();
    if (ownDir) std::filesystem::remove_all(dir);
    return 0;
}

}  // namespace
}  // namespace sonarik::analytics

int main(int argc, char** argv) { return sonarik::analytics::main(argc, argv); }
