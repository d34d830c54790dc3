// A stand-in for the program entry in browser tests and benchmarks: opens a
// store on a data directory, optionally fills it with recorded history and
// live listeners, and serves the web front until SIGTERM or SIGINT.
//
//   web_test_server --data DIR [--addr 127.0.0.1:0] [--history-days N]
//                   [--sessions-per-day N] [--live] [--geo]
//
// Prints "listening http://HOST:PORT" once it accepts connections. With
// --live the listeners it made up are written to DIR/fake-listeners.json.
// With --geo the configuration page has the real geo database and manager
// over DIR (a CSV put there is loaded; "Update now" downloads).
#include <cstdio>
#include <cstring>
#include <stop_token>
#include <thread>

#include "app/geo_status_adapter.h"
#include "base/json_writer.h"
#include "platform/process.h"
#include "web/history.h"
#include "web/http_server.h"

namespace sonarik::web {
namespace {

// Port 0 lets the system choose a free port, which run prints later. Zero history days mean that
// no history is written, and an empty data directory marks the argument as missing.
struct Args {
    std::string data, addr = "127.0.0.1:0";
    int64_t historyDays = 0, sessionsPerDay = 2000;
    bool live = false, geo = false;
};

bool parse(int argc, char** argv, Args& a) {
    for (int i = 1; i < argc; ++i) {
        std::string k = argv[i];
        // Moves i on to the option's value, so the loop does not read it as an option. At the end
        // of the line it returns null, which makes the condition fail and leads to return false,
        // just as for an unknown option.
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (k == "--live") a.live = true;
        else if (k == "--geo") a.geo = true;
        else if (k == "--data" && (v = next())) a.data = v;
        else if (k == "--addr" && (v = next())) a.addr = v;
        else if (k == "--history-days" && (v = next())) a.historyDays = std::atoll(v);
        else if (k == "--sessions-per-day" && (v = next())) a.sessionsPerDay = std::atoll(v);
        else return false;
    }
    // The data directory is the one argument without a default.
    return !a.data.empty();
}

// The ID is not set here; run reads the IDs back from the store once the streams are saved.
Stream stream(std::string name, std::string mount, std::string station) {
    Stream s;
    s.StationID = std::move(station);
    s.Name = std::move(name);
    s.Type = "icecast";
    s.Host = "radio.example";
    s.Port = 8000;
    s.Mount = std::move(mount);
    s.Enabled = true;
    return s;
}

Listener listener(int n) {
    // The last agent contains markup, so a page that forgets to escape it shows at once. The last
    // place is empty and stands for an address without a known location.
    static const char* agents[] = {
        "VLC/3.0.18 LibVLC/3.0.18",
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36",
        "Lavf/58.76.100",
        "NSPlayer/12.00.19041.3636",
        "WinampMPEG/5.66, Ultravox/2.1",
        "AppleCoreMedia/1.0.0.21A329 (iPhone; U; CPU OS 17_0 like Mac OS X)",
        "Dalvik/2.1.0 (Linux; U; Android 13; Pixel 7)",
        "<script>alert('agent')</script>",
    };
    static const testing::CountryPick places[] = {
        {"DE", "Germany", "Bavaria", "Munich"}, {"DE", "Germany", "Berlin", "Berlin"},
        {"AT", "Austria", "Vienna", "Vienna"},  {"FR", "France", "Ile-de-France", "Paris"},
        {"US", "United States", "California", "San Jose"}, {"GB", "United Kingdom", "England", "London"},
        {"", "", "", ""},
    };
    Listener l;
    // The last part runs from 2 to 251, which leaves out .0, .1 and .255.
    l.IP = "10.0." + std::to_string(n % 3) + "." + std::to_string(2 + n * 7 % 250);
    l.Key = l.IP + ":" + std::to_string(40000 + n);
    // The divisors here and for the places are the lengths of the two arrays and must change with
    // them. As 8 and 7 share no factor, agents and places keep forming new pairs for 56 listeners.
    l.Agent = agents[n % 8];
    l.Connected = 30 + (n * 397) % 7200;
    const auto& p = places[n % 7];
    l.Country = p.code;
    l.CountryName = p.name;
    l.Region = p.region;
    l.City = p.city;
    return l;
}

// Takes the live state back from the store rather than the made-up lists, so the file says what
// the pages have to show. Each key must be followed directly by its value.
void writeFakeListeners(const std::string& path, const std::vector<LiveStreamState>& live) {
    JsonWriter w(2);
    w.BeginArray();
    for (const LiveStreamState& s : live)
        for (const Listener& l : s.listeners) {
            w.BeginObject();
            w.Key("stream");
            w.String(s.stream.Name);
            w.Key("ip");
            w.String(l.IP);
            w.Key("agent");
            w.String(l.Agent);
            w.Key("connected");
            w.Int(l.Connected);
            w.Key("country_name");
            w.String(l.CountryName);
            w.Key("city");
            w.String(l.City);
            w.EndObject();
        }
    w.EndArray();
    (void)WriteFileAtomic(path, w.Text(), false);
}

// Returns 2 for wrong arguments, 1 if the store or the address cannot be opened, and 0 after a
// requested stop.
int run(int argc, char** argv) {
    Args a;
    if (!parse(argc, argv, a)) {
        std::fprintf(stderr, "usage: web_test_server --data DIR [--addr A] [--history-days N] "
                             "[--sessions-per-day N] [--live] [--geo]\n");
        return 2;
    }
    CatchStopRequests();
    (void)MakeDirs(a.data);
    auto opened = Store::Open(a.data);
    if (!opened) {
        std::fprintf(stderr, "open store: %s\n", opened.error().message().c_str());
        return 1;
    }
    // The store belongs to opened, which lives until run returns, so the reference stays valid for
    // everything declared below.
    Store& store = **opened;
    // Streams are added only to a store that has none, so a second run on the same directory keeps
    // the ones it has, together with their IDs.
    if (store.Streams().empty()) {
        (void)store.UpdateStation(store.PrimaryStation().ID, "Radio Sonarik");
        const std::string station = store.PrimaryStation().ID;
        store.SaveStream(stream("Main 128k", "/live", station));
        store.SaveStream(stream("Mobile 64k", "/mobile", station));
    }
    std::vector<std::string> ids;
    for (const Stream& s : store.Streams()) ids.push_back(s.ID);
    const Instant now = Instant::Now();
    if (a.historyDays > 0) {
        testing::HistoryPlan plan;
        plan.streamIDs = ids;
        plan.from = now.AddSeconds(-a.historyDays * 86400).InLocal();
        // Ends a minute before now, so the live sample taken below comes after the recorded past.
        // Two days give 172800 - 60 = 172740 seconds.
        plan.seconds = a.historyDays * 86400 - 60;
        plan.sessionsPerDay = a.sessionsPerDay;
        // Uses the store's own poll interval, or 30 seconds if it is not positive.
        plan.pollSeconds = store.GetSettings().PollSeconds > 0 ? store.GetSettings().PollSeconds : 30;
        testing::WriteHistory(a.data, plan);
    }
    if (a.live) {
        // Runs on across the streams, so no two of them get the same made-up listener.
        int n = 0;
        for (size_t k = 0; k < ids.size(); ++k) {
            std::vector<Listener> ls;
            const int count = k == 0 ? 9 : 4;
            for (int i = 0; i < count; ++i) ls.push_back(listener(n++));
            Sample s;
            s.StreamID = ids[k];
            s.Time = now;
            s.Online = true;
            // Has to equal the number of listeners handed over with the sample, or the pages would
            // contradict themselves.
            s.Listeners = count;
            s.Peak = count + 5;
            s.Bitrate = k == 0 ? 128 : 64;
            // Streams after the first have a title with markup, an ampersand and quotes, to show
            // whether pages escape it.
            s.Song = k == 0 ? "Nina Simone - Feeling Good" : "<b>Not bold</b> & \"quoted\"";
            store.Ingest(ids[k], s, ls, nullptr);
        }
        // Comes after the loop, because it writes what the store holds once all streams are
        // ingested.
        writeFakeListeners(JoinPath(a.data, "fake-listeners.json"), store.Live());
    }

    SetVersion("1.7.13");
    // Each object is given the ones declared before it, up to the HTTP server, so this order also
    // makes sure that they are destroyed after their users.
    geo::DB geoDB;
    geo::Manager geoManager(geoDB, a.data);
    GeoStatusAdapter geoStatus(geoDB, geoManager, std::stop_token{});
    if (a.geo) geoManager.LoadExisting();
    // Without --geo the front gets a null status, although the geo objects exist in both cases.
    auto front = Server::New(store, a.geo ? &geoStatus : nullptr);
    HttpServer http(*front);
    // Binding comes before the thread starts, so a failure can return with no thread to join, and
    // the port is known when the address is printed.
    if (auto bound = http.Bind(a.addr); !bound) {
        std::fprintf(stderr, "http: %s\n", bound.error().message().c_str());
        return 1;
    }
    std::thread serving([&] { (void)http.Serve(); });
    std::string host = a.addr.substr(0, a.addr.rfind(':'));
    std::printf("listening http://%s:%d\n", host.empty() ? "127.0.0.1" : host.c_str(), http.Port());
    // Output to a pipe is buffered, so without this a test waiting for the line might never see
    // it.
    std::fflush(stdout);

    WaitForStopRequest();
    // The server is stopped before the store, so that requests get up to 3 seconds to finish while
    // the store is still open.
    const bool clean = http.Shutdown(std::chrono::seconds(3));
    store.Shutdown();
    // If the server did not stop in time, joining its thread could block for good, and returning
    // would destroy objects it may still use. _Exit skips destructors and does not flush streams,
    // hence the flush before it; the store is already shut down by then.
    if (!clean) {
        std::fflush(nullptr);
        std::_Exit(0);
    }
    serving.join();
    return 0;
}

}  // namespace
}  // namespace sonarik::web

int main(int argc, char** argv) { return sonarik::web::run(argc, argv); }
