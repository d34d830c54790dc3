// Benchmarks of the web front, each printed as a ratio against a reference
// measured in the same run:
//  - the statistics page for 90 days (20,000 sessions and 2,880 samples a
//    day), asked over HTTP, against SessionsRange plus SamplesRangeMulti of
//    the same period called directly (goal: within 1.5x);
//  - the dashboard's throughput with 50 concurrent wrk clients, against the
//    logo (a constant answer) on the same server.
//
//   web_bench [--days N] [--sessions-per-day N] [--wrk-seconds N] [--dir DIR]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include <httplib.h>

#include "support/best_of.h"
#include "web/history.h"
#include "web/http_server.h"

namespace sonarik::web {
namespace {

using Clock = testing::BenchClock;
using testing::BestOf;
using testing::Seconds;

// Requests per second that wrk reports, or 0.
double wrk(const std::string& url, int connections, int secs) {
    std::string cmd = "wrk -t2 -c" + std::to_string(connections) + " -d" + std::to_string(secs) + "s " + url + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return 0;
    char line[512];
    double rps = 0;
    while (std::fgets(line, sizeof line, p)) {
        std::fputs(line, stdout);
        if (std::sscanf(line, "Requests/sec: %lf", &rps) == 1) continue;
    }
    pclose(p);
    return rps;
}

int run(int argc, char** argv) {
    int64_t days = 90, perDay = 20000;
    int wrkSeconds = 10;
    std::string dir;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i];
        if (k == "--days") days = std::atoll(argv[i + 1]);
        else if (k == "--sessions-per-day") perDay = std::atoll(argv[i + 1]);
        else if (k == "--wrk-seconds") wrkSeconds = std::atoi(argv[i + 1]);
        else if (k == "--dir") dir = argv[i + 1];
    }
    const bool ownDir = dir.empty();
    if (ownDir) dir = (std::filesystem::temp_directory_path() / ("sonarik-web-bench-" + std::to_string(getpid()))).string();
    std::filesystem::remove_all(dir);

    auto store = std::move(*Store::Open(dir));
    Stream st;
    st.Name = "Main";
    st.Type = "icecast";
    st.StationID = store->PrimaryStation().ID;
    st.Enabled = true;
    const std::string id = store->SaveStream(st).first.ID;

    const Instant now = Instant::Now();
    auto t = Clock::now();
    testing::HistoryPlan plan;
    plan.streamIDs = {id};
    plan.from = now.AddSeconds(-days * 86400 + 60).InLocal();
    plan.seconds = days * 86400 - 120;
    plan.pollSeconds = 30;
    plan.sessionsPerDay = perDay;
    testing::WriteHistory(dir, plan);
    std::printf("history: %lld days, %lld sessions/day, 2880 samples/day, written in %.1f s\n",
                static_cast<long long>(days), static_cast<long long>(perDay), Seconds(Clock::now() - t));

    // Fifty listeners on air for the dashboard.
    std::vector<Listener> ls;
    for (int i = 0; i < 50; ++i) {
        Listener l;
        l.Key = l.IP = "10.1.0." + std::to_string(i + 1);
        l.Agent = "VLC/3.0.18";
        l.Connected = 60 * i;
        l.Country = "DE";
        l.CountryName = "Germany";
        ls.push_back(l);
    }
    Sample s;
    s.StreamID = id;
    s.Time = Instant::Now();
    s.Online = true;
    s.Listeners = 50;
    store->Ingest(id, s, ls, nullptr);

    auto front = Server::New(*store, nullptr);
    HttpServer http(*front);
    if (!http.Bind("127.0.0.1:0")) return 1;
    std::thread serving([&] { (void)http.Serve(); });
    httplib::Client cli("127.0.0.1", http.Port());
    cli.set_read_timeout(600, 0);

    // The period the page covers ("3m": 90 x 24 hours up to now), read once to warm the page cache.
    const Instant end = Instant::Now();
    const Instant from = end.AddSeconds(-90 * 86400);
    size_t pageBytes = 0;
    auto page = [&](const char* path) {
        auto res = cli.Get(path);
        if (!res || res->status != 200) {
            std::fprintf(stderr, "GET %s failed\n", path);
            std::exit(1);
        }
        pageBytes = res->body.size();
    };
    page("/sessions?period=3m");

    size_t nSessions = 0, nSamples = 0;
    const double reference = BestOf(3, [&] {
        auto sessions = store->SessionsRange(from, end, "");
        auto samples = store->SamplesRangeMulti({id}, from, end, 30);
        nSessions = sessions.size();
        nSamples = samples.size();
    });
    // The part of the page that is the store's: reading the same sessions without holding them.
    const double visit = BestOf(3, [&] {
        size_t n = 0;
        store->VisitSessions(from, end, "", [&](const Session&) { ++n; });
        auto samples = store->SamplesRangeMulti({id}, from, end, 30);
        nSamples = samples.size() + (n == 0);
    });
    const double pageTime = BestOf(3, [&] { page("/sessions?period=3m"); });
    const size_t plainBytes = pageBytes;
    const double uniqueTime = BestOf(3, [&] { page("/sessions?period=3m&unique=on"); });
    std::printf("reference SessionsRange + SamplesRangeMulti: %.3f s (%zu sessions, %zu chart points)\n", reference,
                nSessions, nSamples);
    std::printf("store alone, VisitSessions + SamplesRangeMulti: %.3f s\n", visit);
    std::printf("statistics page (period=3m): %.3f s, %zu bytes  ratio %.2f (goal <= 1.50); %.2f of the store's "
                "streaming read\n",
                pageTime, plainBytes, pageTime / reference, pageTime / visit);
    std::printf("statistics page (period=3m, unique=on): %.3f s  ratio %.2f\n", uniqueTime, uniqueTime / reference);

    const std::string base = "http://127.0.0.1:" + std::to_string(http.Port());
    std::printf("\nwrk, 50 connections, %d s each\n", wrkSeconds);
    const double logo = wrk(base + "/logo.png", 50, wrkSeconds);
    const double dash = wrk(base + "/", 50, wrkSeconds);
    std::printf("dashboard: %.0f requests/s; logo: %.0f requests/s; ratio %.2f\n", dash, logo,
                logo > 0 ? dash / logo : 0.0);

    http.Shutdown(std::chrono::seconds(3));
    serving.join();
    store.reset();
    if (ownDir) std::filesystem::remove_all(dir);
    return 0;
}

}  // namespace
}  // namespace sonarik::web

int main(int argc, char** argv) { return sonarik::web::run(argc, argv); }
