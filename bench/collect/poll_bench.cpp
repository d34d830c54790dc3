// The poll of the largest stations: an Icecast listener list of 100,000
// listeners, from the collector's answer (served by the imitation server) to
// the ingest's lines, against libxml2 alone reading and parsing the same
// bytes; and the memory each open session holds at that size.
// Run: scripts/bench.sh collect   (or build-bench/bench/collect/poll_bench [DIR])
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include <fmt/format.h>
#include <libxml/parser.h>

#include "analytics/peak_memory.h"
#include "app/geo_resolver_adapter.h"
#include "collect/collector.h"
#include "collect/fake_server.h"
#include "geo/db.h"
#include "store/bench_geo.h"
#include "store/store.h"

using namespace sonarik;
namespace fs = std::filesystem;

namespace {

// The stats answer's listener_peak and the folder name poll-10k spell out figures that go with
// this one (100,000 and a tenth of it), so they change together.
constexpr int kListeners = 100'000;

// Wall time of a single call on a clock that never steps back; callers wanting a best time take
// the minimum over several calls.
double seconds(auto&& fn) {
    auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

const char* kAgents[] = {"VLC/3.0.18 LibVLC/3.0.18", "Winamp/5.9", "Mozilla/5.0 (Windows NT 10.0; Win64; x64) Chrome/120",
                         "iTunes/12.12 (Macintosh; OS X 13.4)", "foobar2000/2.0", "AppleCoreMedia/1.0.0.21A329"};

// The listener list as icecast2 writes it, listeners at addresses all over the table.
std::string listClients(int n) {
    // The fixed seed repeats the same draws on each call, so the shorter list holds the same
    // listeners as the start of the longer one.
    std::mt19937_64 rng(5);
    std::string xml = fmt::format("<?xml version=\"1.0\"?>\n<icestats><source mount=\"/live\"><Listeners>{}</Listeners>", n);
    for (int i = 0; i < n; ++i) {
        // The first octet runs from 1 to 223, which keeps out 0 and the multicast range from 224
        // up. Addresses may repeat, but the IDs count up from 1 and stay distinct.
        xml += fmt::format(
            "<listener><IP>{}.{}.{}.{}</IP><UserAgent>{}</UserAgent><Connected>{}</Connected><ID>{}</ID></listener>",
            rng() % 223 + 1, rng() % 256, rng() % 256, rng() % 256, kAgents[rng() % 6], rng() % 7200, i + 1);
    }
    return xml + "</source></icestats>";
}

// Resident size in kB: the 6 skips "VmRSS:", and atoll passes over the blanks and stops at the
// unit. Gives 0 when the field isn't found.
int64_t residentKB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("VmRSS:")) return std::atoll(line.c_str() + 6);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = argc > 1 ? argv[1] : "/tmp/sonarik-bench-history";
    geo::DB db;
    bench::loadBenchGeo(db, dir);
    GeoResolverAdapter geo(db);

    const std::string body = listClients(kListeners), tenth = listClients(kListeners / 10);
    // The handler reads through this pointer at each request, so pointing it at the other list
    // changes the answer without a new server.
    const std::string* served = &body;
    const std::string stats =
        "<icestats><source mount=\"/live\"><listener_peak>100000</listener_peak><bitrate>128</bitrate>"
        "<title>Artist - Title</title></source></icestats>";
    testing::FakeServer server([&](const testing::FakeRequest& req) {
        std::string path = req.path.substr(0, req.path.find('?'));
        if (path == "/admin/listclients") return testing::FakeReply{testing::httpReply(200, "OK", "text/xml", *served)};
        if (path == "/admin/stats") return testing::FakeReply{testing::httpReply(200, "OK", "text/xml", stats)};
        return testing::FakeReply{testing::httpReply(404, "Not Found", "text/html", "<html>404</html>")};
    });
    Stream stream;
    stream.ID = "st";
    stream.Type = kIcecast;
    stream.Host = "127.0.0.1";
    stream.Port = server.port();
    stream.Mount = "/live";
    stream.AdminPass = "pw";
    const Collector collector(CollectorLimits{}, kCollectorUserAgent);

    // Sets up the parser's global state here, so that the first timed reading doesn't pay for it.
    xmlInitParser();
    // Always reads the full list, whichever one is served, and counts freeing the tree in the
    // time.
    auto libxml2Alone = [&] {
        xmlDocPtr doc = xmlReadMemory(body.data(), int(body.size()), nullptr, nullptr, 0);
        xmlFreeDoc(doc);
    };

    std::unique_ptr<Store> store;
    size_t listed = 0;
    double ingest = 1e9;
    // Needs store to be set, which open does. The count is taken before the listeners are moved
    // into the ingest.
    auto pollAndIngest = [&] {
        PollResult r = collector.Poll(Context{}, stream);
        listed = r.listeners.size();
        ingest = std::min(ingest, seconds([&] { store->Ingest(stream.ID, std::move(r.sample), std::move(r.listeners), &geo); }));
    };
    // A store of its own whose first poll opens every session: the memory
    // they hold from then on, and the height of that poll, per session.
    struct Opened {
        double seconds, held, peak;
        size_t open;
    };
    auto open = [&](const std::string& name) {
        // Starts from an empty folder, so no sessions of an earlier run are already open.
        fs::remove_all(dir + "/" + name);
        store = std::move(*Store::Open(dir + "/" + name));
        (void)store->SaveStream(stream);
        const int64_t before = residentKB();
        testing::PeakMemory peak;
        Opened o{};
        o.seconds = seconds(pollAndIngest);
        const double peakMB = peak.MB();
        // Hands back what the poll has freed, so that the figure below counts what stays in use
        // rather than the answer's leftovers.
        malloc_trim(0);
        o.open = size_t(store->Live()[0].active);
        // Growth in kB turned into bytes per session: 50,000 kB more over 100,000 sessions gives
        // 512 bytes.
        o.held = double((residentKB() - before) * 1024) / double(o.open);
        o.peak = peakMB * 1024 * 1024 / double(o.open);
        return o;
    };
    served = &tenth;
    const Opened small = open("poll-10k");
    // Closes the small store before the large one is opened and measured.
    store.reset();
    served = &body;
    // Run once, like the first poll it is compared with; the best of several would be an uneven
    // match.
    const double firstReference = seconds(libxml2Alone);
    const Opened large = open("poll");
    // Forgets the ingests that opened sessions; the one of the tenth-size list could otherwise
    // stay as the minimum.
    ingest = 1e9;

    // The reference between the runs measured, so that both meet the same
    // heap and the same neighbours on the machine; the best of each.
    double reference = 1e9, poll = 1e9, steady = 1e9;
    for (int i = 0; i < 7; ++i) {
        reference = std::min(reference, seconds(libxml2Alone));
        // Drops the result, so the store is untouched and the next ingest still meets the sessions
        // already open.
        poll = std::min(poll, seconds([&] { (void)collector.Poll(Context{}, stream); }));
        reference = std::min(reference, seconds(libxml2Alone));
        steady = std::min(steady, seconds(pollAndIngest));
    }
    fmt::print("listener list of {} listeners ({:.1f} MB): libxml2 reading it {:.1f} ms\n", listed, body.size() / 1e6,
               reference * 1e3);
    fmt::print("  poll and ingest, sessions open: {:.1f} ms, ratio {:.2f} (goal <= 3)\n", steady * 1e3, steady / reference);
    fmt::print("    the poll alone {:.1f} ms, ratio {:.2f}; the ingest alone {:.1f} ms, ratio {:.2f}\n", poll * 1e3,
               poll / reference, ingest * 1e3, ingest / reference);
    fmt::print("  the first poll and ingest, opening every session: {:.1f} ms, ratio {:.2f} to libxml2's first reading\n",
               large.seconds * 1e3, large.seconds / firstReference);
    for (const Opened* o : {&small, &large}) {
        fmt::print("  memory per open session at {} open: {:.0f} bytes held, {:.0f} bytes at the height of the first poll\n",
                   o->open, o->held, o->peak);
    }
    // Comes last, since the loop above still needs the store taking polls.
    const double rewrite = seconds([&] { store->Shutdown(); });
    fmt::print("  active-sessions.json of {} sessions rewritten (at most once a second) in {:.1f} ms\n", large.open,
               rewrite * 1e3);
    return 0;
}
