// plays.csv over a generated history of 365 days of two streams polled every
// 30 seconds, the song changing every 4 minutes (in /tmp), index built: the
// export over HTTP against the same bytes sent from memory (goal <= 3x), the
// walk over the plays alone, without writing them, and the bare read of the
// samples it walks.
//
//   plays_bench [--days N] [--dir DIR (kept, reused)]
#include <cstdio>
#include <filesystem>
#include <thread>

#include <httplib.h>

#include "analytics/plays.h"
#include "support/best_of.h"
#include "support/memory_server.h"
#include "web/history.h"
#include "web/http_server.h"
#include "web/server.h"

namespace sonarik::analytics {
namespace {

using Clock = testing::BenchClock;
using testing::BestOf;
using testing::Seconds;

int main(int argc, char** argv) {
    int64_t days = 365;
    std::string dir;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i];
        if (k == "--days") days = std::atoll(argv[i + 1]);
        else if (k == "--dir") dir = argv[i + 1];
    }
    const bool ownDir = dir.empty();
    if (ownDir) dir = (std::filesystem::temp_directory_path() / ("sonarik-plays-bench-" + std::to_string(getpid()))).string();
    const bool reuse = !ownDir && std::filesystem::exists(JoinPath(dir, "samples"));

    auto store = std::move(*Store::Open(dir));
    std::vector<std::string> ids;
    for (const Stream& s : store->Streams()) ids.push_back(s.ID);
    for (const char* name : {"Main", "Second"}) {
        if (ids.size() >= 2) break;
        Stream st;
        st.Name = name;
        st.Type = "icecast";
        st.StationID = store->PrimaryStation().ID;
        st.Enabled = true;
        ids.push_back(store->SaveStream(st).first.ID);
    }
    const Instant now = Instant::Now();
    if (!reuse) {
        const auto t = Clock::now();
        testing::HistoryPlan plan;
        plan.streamIDs = ids;
        plan.from = now.AddSeconds(-days * 86400 + 60).InLocal();
        plan.seconds = days * 86400 - 120;
        plan.pollSeconds = 30;
        plan.sessionsPerDay = 0;
        testing::WriteHistory(dir, plan);
        std::printf("history: %lld days, 2 streams, 2880 samples/day each, written in %.1f s (%s)\n",
                    static_cast<long long>(days), Seconds(Clock::now() - t), dir.c_str());
    }

    DayIndex index(*store);
    const CivilTime today = now.Civil();
    const int64_t todayNum = DaysFromCivil(today.year, today.month, today.day);
    for (const DayFile& f : AllDayFiles(*store, Kind::Samples))
        if (f.day < todayNum) index.Ensure(Kind::Samples, f);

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
        front->ServeHTTP(w, req);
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
        PlaysInOrder(scan, 30, [&](const Play&) { return ++plays > 0; });
    });

    const double read = BestOf(3, [&] {
        PeriodScan scan(index, {from, now, ""}, now);
        scan.SampleDays(kAllColumns, [](const SampleColumns&) {});
    });

    std::printf("plays.csv, %lld days: %.3f s (%zu plays, %.0f MB); same bytes from memory: %.3f s; ratio %.2f "
                "(goal <= 3)\n",
                static_cast<long long>(days), csv, rows, csvBody.size() / 1e6, fromMemory, csv / fromMemory);
    std::printf("  made in the process, not sent: %.3f s; the plays alone, not written: %.3f s (%zu plays); the samples' "
                "index read alone: %.3f s\n",
                made, walk, plays, read);

    http.Shutdown(std::chrono::seconds(3));
    serving.join();
    store.reset();
    if (ownDir) std::filesystem::remove_all(dir);
    return 0;
}

}  // namespace
}  // namespace sonarik::analytics

int main(int argc, char** argv) { return sonarik::analytics::main(argc, argv); }
