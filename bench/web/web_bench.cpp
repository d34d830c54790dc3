// The dashboard's throughput with 50 concurrent wrk clients, printed as a
// ratio against the logo (a constant answer) on the same server in the same
// run. (The statistics page has its benchmark in bench/analytics/index_bench,
// the live pages against nginx in live_pages_bench.)
//
//   web_bench [--wrk-seconds N]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "web/http_server.h"

namespace sonarik::web {
namespace {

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
    int wrkSeconds = 10;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::string(argv[i]) == "--wrk-seconds") wrkSeconds = std::atoi(argv[i + 1]);
    const std::string dir =
        (std::filesystem::temp_directory_path() / ("sonarik-web-bench-" + std::to_string(getpid()))).string();
    std::filesystem::remove_all(dir);

    auto store = std::move(*Store::Open(dir));
    Stream st;
    st.Name = "Main";
    st.Type = "icecast";
    st.StationID = store->PrimaryStation().ID;
    st.Enabled = true;
    const std::string id = store->SaveStream(st).first.ID;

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
    const std::string base = "http://127.0.0.1:" + std::to_string(http.Port());
    std::printf("wrk, 50 connections, %d s each\n", wrkSeconds);
    const double logo = wrk(base + "/logo.png", 50, wrkSeconds);
    const double dash = wrk(base + "/", 50, wrkSeconds);
    std::printf("dashboard: %.0f requests/s; logo: %.0f requests/s; ratio %.2f\n", dash, logo,
                logo > 0 ? dash / logo : 0.0);

    http.Shutdown(std::chrono::seconds(3));
    serving.join();
    store.reset();
    std::filesystem::remove_all(dir);
    return 0;
}

}  // namespace
}  // namespace sonarik::web

int main(int argc, char** argv) { return sonarik::web::run(argc, argv); }
