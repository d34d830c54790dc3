// A scripted HTTP-ish server on 127.0.0.1 for the collector's tests: each
// request is answered with raw bytes chosen by a handler, so a test can play
// odd servers (ICY status lines, LF-only headers, connections held open,
// silence, endless bodies). Also the imitation Icecast and SHOUTcast v2/v1
// servers built on it.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "model/records.h"

namespace sonarik::testing {

struct FakeRequest {
    std::string raw;   // request line and headers as received
    std::string path;  // the request target
    std::string header(std::string_view name) const;  // value of a header, empty when absent
};

struct FakeReply {
    std::string bytes;                      // written as they stand
    std::chrono::milliseconds delay{0};     // wait before writing
    bool keepOpen = false;                  // after writing, hold the connection until the client leaves
    bool endless = false;                   // after bytes, write filler until the client leaves
    bool silent = false;                    // write nothing, hold the connection
};

class FakeServer {
public:
    using Handler = std::function<FakeReply(const FakeRequest&)>;
    explicit FakeServer(Handler handler);
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    int port() const { return port_; }
    std::vector<FakeRequest> requests() const;
    std::vector<std::string> paths() const;
    // Connections whose handler has finished.
    int finished() const { return finished_.load(); }

private:
    void acceptLoop();
    void serve(int fd);

    Handler handler_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> finished_{0};
    std::thread acceptor_;
    mutable std::mutex mu_;
    std::vector<FakeRequest> requests_;
    std::vector<std::thread> workers_;
};

// A complete HTTP/1.0 answer with Content-Length.
std::string httpReply(int status, std::string_view reason, std::string_view contentType, std::string_view body,
                      std::string_view extraHeaders = {});

// The imitation Icecast server: its pages by path; the query picks only the
// mount of listclients and the listing of the statistics. A page left empty
// (and any other path) gets 404.
struct IcecastPages {
    std::string listclients, stats, status;
    int listclientsStatus = 200;
    int statsStatus = 200;
    // /admin/stats?show-listeners=1, where Icecast 2.5 lists every mount's
    // listeners; empty answers it as plain statistics, as 2.4 does.
    std::string statsListing;
    // The mounts listclients knows; any other gets unknownMount with
    // unknownMountStatus (2.5 answers 404, 2.4 400), none at all 400.
    // Empty: it knows every mount and none.
    std::vector<std::string> mounts;
    std::string unknownMount;
    int unknownMountStatus = 404;
};

FakeServer::Handler icecastHandler(IcecastPages pages);

// A stream of an Icecast server on 127.0.0.1:port, polled as admin with the
// password "pw".
inline Stream IcecastStreamAt(int port, std::string mount, std::string id = "st1") {
    Stream s;
    s.ID = std::move(id);
    s.Type = kIcecast;
    s.Host = "127.0.0.1";
    s.Port = port;
    s.Mount = std::move(mount);
    s.AdminUser = "admin";
    s.AdminPass = "pw";
    return s;
}

// The imitation SHOUTcast server: the admin page in XML (v2 with sid, v1
// without), the listener page (page=3), the public statistics of both versions.
struct ShoutcastConfig {
    int version = 2;
    std::string password = "secret";
    int sid = 1;
    int64_t current = 2;
    int64_t peak = 5;
    int64_t bitrate = 128;
    std::string title = "Artist - Title";
    struct Row {
        std::string hostname, agent, uid, xff;
        int64_t connectTime = 0;
    };
    std::vector<Row> rows = {{"203.0.113.9", "VLC/3.0.18", "77", "", 120},
                             {"198.51.100.4", "Winamp/5.9", "", "192.0.2.1, 10.0.0.1", 30}};
    bool listenersOnlyOnPage3 = false;  // the full admin page holds no rows
    bool icyStatus = false;             // "ICY 200 OK" and a header ended by LF LF
    bool chunked = false;               // answers in chunked transfer coding
    bool keepOpen = false;              // holds the connection after answering
    bool publicStats = true;            // /stats and /7.html answer
    bool bitrateAsText = true;          // public v2 stats send "bitrate":"128" as SHOUTcast 2 does
    std::string sevenHtml;              // the text of /7.html; default from the figures
    bool textsAsGiven = false;          // title and agents written without escaping, as v1 writes titles
};

FakeServer::Handler shoutcastHandler(ShoutcastConfig cfg);
// The admin XML page the imitation serves.
std::string shoutcastAdminXML(const ShoutcastConfig& cfg, bool withCounts, bool withRows);

}  // namespace sonarik::testing
