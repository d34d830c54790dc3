// The dashboard and the real-time page under load, against nginx serving
// the same bytes from files with the same headers, in the same run: wrk with
// 50 connections for each, asking as a browser does (Accept-Encoding: gzip,
// deflate, br and a browser's other headers; nginx answers from the gzip file
// beside the page, gzip_static) and without Accept-Encoding, the ratio of
// requests per second printed against the goal of 0.7. nginx runs as many
// workers as the server has threads, on a free port of 127.0.0.1 with a
// configuration of its own in a temporary folder, as the user running this.
//
//   live_pages_bench [--listeners N] [--wrk-seconds N] [--rounds N]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include <httplib.h>

#include "base/files.h"
#include "http/gzip.h"
#include "platform/child_process.h"
#include "web/http_server.h"

namespace sonarik::web {
namespace {

namespace fs = std::filesystem;

constexpr double kGoal = 0.7;
constexpr int kConnections = 50;
constexpr int kWrkThreads = 8;

// What Firefox sends with a page it opens (its cookies aside).
const std::vector<std::string> kBrowserHeaders = {
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:120.0) Gecko/20100101 Firefox/120.0",
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,*/*;q=0.8",
    "Accept-Language: en-US,en;q=0.5",
    "Accept-Encoding: gzip, deflate, br",
    "Connection: keep-alive",
    "Upgrade-Insecure-Requests: 1",
    "Sec-Fetch-Dest: document",
    "Sec-Fetch-Mode: navigate",
    "Sec-Fetch-Site: none",
    "Sec-Fetch-User: ?1",
};

struct Args {
    int listeners = 200;
    int wrkSeconds = 5;
    int rounds = 2;
};

Args parse(int argc, char** argv) {
    Args a;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i];
        if (k == "--listeners") a.listeners = std::atoi(argv[i + 1]);
        else if (k == "--wrk-seconds") a.wrkSeconds = std::atoi(argv[i + 1]);
        else if (k == "--rounds") a.rounds = std::atoi(argv[i + 1]);
    }
    return a;
}

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "live_pages_bench: %s\n", why.c_str());
    std::exit(1);
}

// A port of 127.0.0.1 that nothing listens on right now.
int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        fail("no free port");
    ::close(fd);
    return ntohs(addr.sin_port);
}

bool accepts(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// A store with two streams on air: `listeners` listeners spread over them.
std::unique_ptr<Store> liveStore(const std::string& dir, int listeners) {
    auto store = Store::Open(dir);
    if (!store) fail("open store: " + store.error().message());
    const std::string station = (*store)->PrimaryStation().ID;
    for (int k = 0; k < 2; ++k) {
        Stream st;
        st.StationID = station;
        st.Name = k == 0 ? "Main 128k" : "Mobile 64k";
        st.Type = "icecast";
        st.Enabled = true;
        const std::string id = (*store)->SaveStream(st).first.ID;
        std::vector<Listener> ls;
        for (int i = k; i < listeners; i += 2) {
            Listener l;
            l.IP = "10." + std::to_string(i / 250) + ".0." + std::to_string(1 + i % 250);
            l.Key = l.IP + ":" + std::to_string(40000 + i);
            l.Agent = i % 3 ? "VLC/3.0.18 LibVLC/3.0.18" : "Mozilla/5.0 (X11; Linux x86_64) Firefox/120.0";
            l.Connected = 30 + (i * 397) % 7200;
            l.Country = i % 2 ? "DE" : "FR";
            l.CountryName = i % 2 ? "Germany" : "France";
            l.City = i % 2 ? "Berlin" : "Paris";
            ls.push_back(l);
        }
        Sample s;
        s.StreamID = id;
        s.Time = Instant::Now();
        s.Online = true;
        s.Listeners = static_cast<int64_t>(ls.size());
        s.Song = "Nina Simone - Feeling Good";
        (*store)->Ingest(id, s, std::move(ls), nullptr);
    }
    return std::move(*store);
}

struct Page {
    std::string path, file;
    httplib::Headers headers;
    std::string body;
};

// nginx answering each page's path with its bytes from a file (or the gzip
// file beside it) and the same headers, with `workers` worker processes,
// started on a free port with its own configuration under dir.
class Nginx {
public:
    Nginx(const std::string& dir, const std::vector<Page>& pages, size_t workers) : dir_(dir), workers_(workers) {
        fs::create_directories(dir_ + "/www");
        for (const Page& p : pages) {
            if (!WriteFileAtomic(dir_ + "/www/" + p.file, p.body, false)) fail("cannot write " + p.file);
            if (!WriteFileAtomic(dir_ + "/www/" + p.file + ".gz", http::Gzip(p.body), false))
                fail("cannot write " + p.file + ".gz");
        }
        for (int attempt = 0; attempt < 3 && port_ == 0; ++attempt) {
            const int port = freePort();
            if (!WriteFileAtomic(dir_ + "/nginx.conf", config(port, pages), false)) fail("cannot write nginx.conf");
            auto started = RunChild({"nginx", "-p", dir_, "-c", dir_ + "/nginx.conf", "-e", dir_ + "/error.log"});
            if (!started) fail("nginx: " + started.error().message() + " (run scripts/setup-test.sh)");
            if (started->exitStatus != 0) continue;  // the port was taken meanwhile
            for (int i = 0; i < 100 && !accepts(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            port_ = port;
        }
        if (port_ == 0) fail("nginx did not start: " + ReadFile(dir_ + "/error.log").value_or(""));
    }
    // Returns once nginx has ended: it removes its files as it goes, which
    // would race with the removal of the folder.
    ~Nginx() {
        if (port_ == 0) return;
        (void)RunChild({"nginx", "-p", dir_, "-c", dir_ + "/nginx.conf", "-e", dir_ + "/error.log", "-s", "quit"});
        for (int i = 0; i < 250 && fs::exists(dir_ + "/nginx.pid"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    int Port() const { return port_; }

private:
    std::string config(int port, const std::vector<Page>& pages) const {
        std::string c;
        c += "worker_processes " + std::to_string(workers_) + ";\npid " + dir_ + "/nginx.pid;\nerror_log " + dir_ + "/error.log warn;\n";
        // As root, the workers would become nobody, who cannot read the folder.
        if (::geteuid() == 0) c += "user root;\n";
        // Tuned as a static file server is: files kept open, sent by the kernel.
        c += "events { worker_connections 1024; }\nhttp {\n  access_log off;\n  sendfile on;\n"
             "  open_file_cache max=16;\n  gzip_static on;\n  gzip_vary on;\n";
        for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
            c += std::string("  ") + temp + "_temp_path " + dir_ + "/" + temp + ";\n";
        c += "  server {\n    listen 127.0.0.1:" + std::to_string(port) + ";\n    root " + dir_ + "/www;\n";
        for (const Page& p : pages) {
            c += "    location = " + p.path + " {\n      types { }\n      default_type \"" +
                 p.headers.find("Content-Type")->second + "\";\n";
            for (const auto& [name, value] : p.headers)
                if (name != "Content-Type" && name != "Content-Length" && name != "Keep-Alive" && name != "Connection" &&
                    name != "Vary" && name != "Date")
                    c += "      add_header " + name + " \"" + value + "\";\n";
            c += "      try_files /" + p.file + " =404;\n    }\n";
        }
        c += "  }\n}\n";
        return c;
    }

    std::string dir_;
    size_t workers_;
    int port_ = 0;
};

// Requests per second that wrk reports for url asked with headers, or 0.
double wrk(const std::string& url, int seconds, const std::vector<std::string>& headers) {
    std::vector<std::string> args = {"wrk", "-t" + std::to_string(kWrkThreads), "-c" + std::to_string(kConnections),
                                     "-d" + std::to_string(seconds) + "s", "--latency"};
    for (const std::string& h : headers) args.insert(args.end(), {"-H", h});
    args.push_back(url);
    auto r = RunChild(args);
    if (!r) fail("wrk: " + r.error().message() + " (run scripts/setup-test.sh)");
    double rps = 0;
    if (size_t at = r->output.find("Requests/sec:"); at != std::string::npos)
        rps = std::atof(r->output.c_str() + at + 13);
    if (r->output.find("Non-2xx") != std::string::npos) fail("wrk saw failed answers from " + url + ":\n" + r->output);
    return rps;
}

int run(int argc, char** argv) {
    const Args a = parse(argc, argv);
    const std::string dir = (fs::temp_directory_path() / ("sonarik-live-bench-" + std::to_string(getpid()))).string();
    fs::remove_all(dir);
    auto store = liveStore(dir + "/data", a.listeners);
    auto front = Server::New(*store, nullptr);
    HttpServer http(*front);
    if (!http.Bind("127.0.0.1:0")) fail("cannot bind");
    std::thread serving([&] { (void)http.Serve(); });

    std::vector<Page> pages = {{"/", "dashboard.html", {}, ""}, {"/listeners", "listeners.html", {}, ""}};
    httplib::Client cli("127.0.0.1", http.Port());
    for (Page& p : pages) {
        auto res = cli.Get(p.path);
        if (!res || res->status != 200) fail("GET " + p.path + " failed");
        p.headers = res->headers;
        // Each server says for itself how the answer varies and is coded.
        p.headers.erase("Vary");
        p.headers.erase("Content-Encoding");
        p.body = res->body;
    }
    {
        Nginx nginx(dir + "/nginx", pages, http.Threads());
        httplib::Client ref("127.0.0.1", nginx.Port());
        for (const Page& p : pages) {
            auto res = ref.Get(p.path);
            if (!res || res->status != 200 || res->body != p.body) fail("nginx does not answer " + p.path + " alike");
        }
        // Both answer a browser with the compressed copy, of the same size.
        for (int port : {http.Port(), nginx.Port()}) {
            httplib::Client c("127.0.0.1", port);
            c.set_decompress(false);
            for (const Page& p : pages) {
                auto res = c.Get(p.path, {{"Accept-Encoding", "gzip, deflate, br"}});
                if (!res || res->get_header_value("Content-Encoding") != "gzip" ||
                    res->body != http::Gzip(p.body))
                    fail("port " + std::to_string(port) + " does not answer " + p.path + " gzipped");
            }
        }
        std::printf("wrk, %d connections (%d wrk threads), %d s per run, best of %d; %d listeners on air;\n"
                    "sonarik on %zu threads, nginx on %zu worker processes; %u cores\n",
                    kConnections, kWrkThreads, a.wrkSeconds, a.rounds, a.listeners, http.Threads(), http.Threads(),
                    std::thread::hardware_concurrency());
        struct Way {
            const char* name;
            std::vector<std::string> headers;
        };
        const Way ways[] = {{"as a browser (gzip)", kBrowserHeaders}, {"without Accept-Encoding", {}}};
        for (const Way& way : ways) {
            for (const Page& p : pages) {
                double own = 0, reference = 0;
                for (int i = 0; i < a.rounds; ++i) {
                    reference = std::max(reference, wrk("http://127.0.0.1:" + std::to_string(nginx.Port()) + p.path,
                                                        a.wrkSeconds, way.headers));
                    own = std::max(own, wrk("http://127.0.0.1:" + std::to_string(http.Port()) + p.path, a.wrkSeconds,
                                            way.headers));
                }
                const size_t bytes = way.headers.empty() ? p.body.size() : http::Gzip(p.body).size();
                std::printf("%-10s %-24s %7zu bytes: sonarik %8.0f requests/s, nginx %8.0f requests/s, ratio %.2f "
                            "(goal >= %.2f)\n",
                            p.path.c_str(), way.name, bytes, own, reference, reference > 0 ? own / reference : 0.0,
                            kGoal);
            }
        }
    }
    http.Shutdown(std::chrono::seconds(3));
    serving.join();
    store.reset();
    fs::remove_all(dir);
    return 0;
}

}  // namespace
}  // namespace sonarik::web

int main(int argc, char** argv) { return sonarik::web::run(argc, argv); }
