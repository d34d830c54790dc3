// The program entry: command line, data directory, log, store; then either the
// -reset-password flow or the running system, until an interrupt or terminate
// request stops it in order.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "alerts/sender.h"
#include "alerts/watch.h"
#include "analytics/indexer.h"
#include "app/command_line.h"
#include "app/geo_resolver_adapter.h"
#include "app/geo_status_adapter.h"
#include "app/geo_update_loop.h"
#include "app/poll_loop.h"
#include "app/retention_loop.h"
#include "base/files.h"
#include "base/log.h"
#include "geo/db.h"
#include "geo/manager.h"
#include "platform/process.h"
#include "store/store.h"
#include "web/http_server.h"
#include "web/server.h"

namespace sonarik {
namespace {

constexpr const char* kVersion = SONARIK_VERSION;

std::string dataDirectory(const Options& o) {
    if (!o.data.empty()) return o.data;
    std::string exe = ExecutablePath();
    if (exe.empty()) return "data";
    return JoinPath(exe.substr(0, exe.rfind('/') + 1), "data");
}

// -addr when given, else the loopback or every interface by lan_access, and the port.
std::string listenAddress(const Options& o, const Settings& s) {
    if (!o.addr.empty()) return o.addr;
    return fmt::format("{}:{}", s.LANAccess ? "0.0.0.0" : "127.0.0.1", s.Port < 1 ? 8777 : s.Port);
}

// A start that cannot go on: the reason goes to the log and to standard error,
// where the operator who started the program by hand sees it.
int failStart(const std::string& why) {
    Logf("{}", why);
    std::fprintf(stderr, "sonarik: %s\n", why.c_str());
    return 1;
}

int resetPassword(Store& store) {
    auto saved = store.UpdateSettings([](Settings& s) {
        s.DashboardUser.clear();
        s.DashboardPass.clear();
        return Ok();
    });
    if (!saved) {
        Logf("reset-password failed: {}", saved.error().message());
        Notify("Sonarik", "Could not clear the dashboard login:\n" + saved.error().message());
    } else {
        Logf("dashboard login cleared via -reset-password");
        Notify("Sonarik",
               "Dashboard login cleared.\n\nIf the app is already running as a service/task, restart it for this "
               "to take effect.");
    }
    store.Shutdown();
    return 0;
}

int run(int argc, char** argv) {
    web::SetVersion(kVersion);
    ParsedCommandLine cl = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (cl.exitCode >= 0) {
        std::fputs(cl.message.c_str(), stderr);
        return cl.exitCode;
    }
    CatchStopRequests();

    const std::string dir = dataDirectory(cl.options);
    (void)MakeDirs(dir);  // a failure surfaces when the store opens
    OpenLogFile(JoinPath(dir, "sonarik.log"));
    Logf("Sonarik v{} starting (data={})", kVersion, dir);

    auto opened = Store::Open(dir);
    if (!opened) return failStart("open store: " + opened.error().message());
    Store& store = **opened;
    if (cl.options.resetPassword) return resetPassword(store);

    geo::DB geoDB;
    geo::Manager geoManager(geoDB, dir);
    geoManager.LoadExisting();
    if (geoDB.Loaded())
        Logf("geo database loaded: {} (city={})", geoDB.Source(), geoDB.HasCity());
    else
        Logf("geo database: none yet (will auto-download if enabled)");

    std::stop_source stop;
    GeoStatusAdapter geoStatus(geoDB, geoManager, stop.get_token());
    auto front = web::Server::New(store, &geoStatus);
    web::HttpServer http(*front);
    // Bound before anything starts, so that an address in use ends the start
    // before a poll records anything.
    const std::string addr = listenAddress(cl.options, store.GetSettings());
    if (auto bound = http.Bind(addr); !bound) return failStart("http: " + bound.error().message());

    const Collector collector(std::chrono::seconds(12), kCollectorUserAgent);
    const GeoResolverAdapter resolver(geoDB);
    alerts::Sender alertSender;
    alerts::Watch alertWatch(alertSender);
    // The loops are not waited for at the end: the process ends under them.
    std::thread(pollLoop, stop.get_token(), std::ref(store), std::cref(collector), &resolver, &alertWatch).detach();
    std::thread(geoUpdateLoop, stop.get_token(), std::ref(store), std::ref(geoManager)).detach();
    std::thread(retentionLoop, stop.get_token(), std::ref(store)).detach();

    // Builds the statistics' day index of the closed days in the background.
    analytics::Indexer indexer(store);
    indexer.Start();
    front->SetIndexer(indexer);
    front->SetStartArguments(StartAtLoginArguments(cl.options, dir));
    const std::string url = http.URL();
    Logf("Sonarik dashboard: {}", url);
    // Standard output says where to connect: with -addr HOST:0 the only way to
    // learn the port, for the operator and for the scripts that start it.
    std::printf("Sonarik %s listening on %s\n", kVersion, url.c_str());
    std::fflush(stdout);
    std::thread([&] {
        if (auto served = http.Serve(); !served) {
            (void)failStart("http: " + served.error().message());
            std::fflush(nullptr);
            std::_Exit(1);
        }
    }).detach();

    WaitForStopRequest();
    Logf("shutting down\u2026");
    stop.request_stop();
    (void)http.Shutdown(std::chrono::seconds(3));
    store.Shutdown();
    // The loops are not waited for, and a poll abandoned just now may still hand
    // its sample to the store, as may a request the 3 seconds cut off: end the
    // process under them rather than destroy what they use.
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace
}  // namespace sonarik

int main(int argc, char** argv) { return sonarik::run(argc, argv); }
