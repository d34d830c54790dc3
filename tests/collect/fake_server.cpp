// The scripted test server over plain POSIX sockets (tests run on Linux only)
// and the imitation Icecast and SHOUTcast servers' pages.
#include "collect/fake_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

#include "base/base64.h"

namespace sonarik::testing {

namespace {

// Folds case for the header lookup below. The cast matters because std::tolower is undefined for
// the negative values that a plain char above 127 can hold.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Whether the client has left (or the server stops) within ms.
bool clientGone(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    // A timeout means that nothing was readable, neither data nor a close, so the client counts as
    // still there. The wait also serves as the pause in serve()'s holding loops.
    if (poll(&p, 1, ms) <= 0) return false;
    char buf[4096];
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    // A return of 0 is an orderly close and a hard error such as a reset counts as gone too. Bytes
    // the client sends after its request are read here and dropped, and do not end the hold.
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// Returns true only when all the bytes were handed to the kernel, at once for empty data. False
// means that the client failed or that stop was set with bytes still unsent.
bool writeAll(int fd, std::string_view data, const std::atomic<bool>& stop) {
    size_t off = 0;
    while (off < data.size() && !stop.load()) {
        pollfd p{fd, POLLOUT, 0};
        // Waiting in slices of 50 ms lets the loop look at stop again while the socket takes no
        // data.
        if (poll(&p, 1, 50) <= 0) continue;
        // Without MSG_NOSIGNAL a client that closed early would raise SIGPIPE and end the whole
        // test process instead of giving an error here.
        ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            return false;
        }
        // send may take only part of the data, so the next round goes on from the first unsent
        // byte.
        off += size_t(n);
    }
    return off == data.size();
}

// Covers element text only, as quotes stay as they are and would break an attribute value. Each
// input character is replaced once, so "a<b&c" gives "a&lt;b&amp;c" and the added ampersands are
// not escaped again.
std::string escapeXML(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace

std::string FakeRequest::header(std::string_view name) const {
    // The colon is part of the match, so asking for "Accept" does not find "Accept-Encoding".
    std::string want = lower(name) + ":";
    size_t pos = 0;
    while (pos < raw.size()) {
        size_t end = raw.find('\n', pos);
        if (end == std::string::npos) end = raw.size();
        std::string line = raw.substr(pos, end - pos);
        // Dropping the CR makes lines ended by CRLF and by LF read the same.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (lower(line).starts_with(want)) {
            // The value is cut from the line as received, not from its lowercase copy, because
            // Base64 credentials depend on case. The first matching header wins.
            std::string v = line.substr(want.size());
            while (!v.empty() && v.front() == ' ') v.erase(0, 1);
            return v;
        }
        pos = end + 1;
    }
    return {};
}

FakeServer::FakeServer(Handler handler) : handler_(std::move(handler)) {
    listenFd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (listenFd_ < 0) throw std::runtime_error("socket");
    int one = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, so servers running side by side do not collide.
    // getsockname below reads back which one it was.
    addr.sin_port = 0;
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("bind");
    // From here on the kernel queues connections, so a test may connect as soon as the constructor
    // returns, even if the accept thread has not run yet.
    if (listen(listenFd_, 64) != 0) throw std::runtime_error("listen");
    socklen_t len = sizeof addr;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started in the body, once all members exist: acceptLoop() uses mu_ and workers_, which are
    // declared after acceptor_, and needs listenFd_ to be listening.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

// The order matters. With the acceptor joined first, nobody polls listenFd_ when it is closed and
// no worker can be added after the list is taken.
FakeServer::~FakeServer() {
    stop_ = true;
    acceptor_.join();
    close(listenFd_);
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mu_);
        // The threads are moved out under the lock but joined without it. serve() locks mu_ to
        // record its request, so joining while holding the lock could deadlock.
        workers.swap(workers_);
    }
    for (auto& t : workers) t.join();
}

// Returns a copy, since workers may append while the test reads. The order is that in which
// requests were fully read, not that of the connections.
std::vector<FakeRequest> FakeServer::requests() const {
    std::lock_guard lock(mu_);
    return requests_;
}

std::vector<std::string> FakeServer::paths() const {
    std::vector<std::string> out;
    // Goes through requests() for the lock. Taking mu_ here as well would lock a non-recursive
    // mutex twice.
    for (const auto& r : requests()) out.push_back(r.path);
    return out;
}

void FakeServer::acceptLoop() {
    while (!stop_) {
        pollfd p{listenFd_, POLLIN, 0};
        // The short timeout is what lets the loop notice stop_ when no client comes.
        if (poll(&p, 1, 50) <= 0) continue;
        int fd = accept(listenFd_, nullptr, nullptr);
        if (fd < 0) continue;
        std::lock_guard lock(mu_);
        // Each connection gets its own thread, so one held open does not block others. The thread
        // owns fd and closes it whichever way serve() returns. finished_ goes up after the close,
        // and also for connections that never sent a full request.
        workers_.emplace_back([this, fd] {
            serve(fd);
            close(fd);
            ++finished_;
        });
    }
}

// Reads one request, records it, asks the handler and plays the reply. silent overrides bytes,
// endless and keepOpen, and endless overrides keepOpen, while delay comes before all of them.
void FakeServer::serve(int fd) {
    // The request: up to the blank line, within 5 s.
    std::string raw;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // A blank line in either line-ending style ends the header. Input that reaches 64 KiB without
    // one is passed on as it stands.
    while (raw.find("\r\n\r\n") == std::string::npos && raw.find("\n\n") == std::string::npos && raw.size() < 65536) {
        // A connection that gives up here or closes early is neither recorded nor answered.
        if (stop_ || std::chrono::steady_clock::now() > until) return;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buf[4096];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        raw.append(buf, size_t(n));
    }
    FakeRequest req;
    req.raw = raw;
    // The target lies between the first two spaces: in "GET /x HTTP/1.1" they are at 3 and 6,
    // which gives "/x". With fewer than two spaces path stays empty.
    size_t sp1 = raw.find(' ');
    size_t sp2 = sp1 == std::string::npos ? std::string::npos : raw.find(' ', sp1 + 1);
    if (sp2 != std::string::npos) req.path = raw.substr(sp1 + 1, sp2 - sp1 - 1);
    {
        std::lock_guard lock(mu_);
        // Recorded before the handler runs, so a client that has its answer can rely on finding
        // the request in requests().
        requests_.push_back(req);
    }
    // Called on the worker thread without mu_. Handlers for several connections can run at the
    // same time, so state they share needs its own locking.
    FakeReply reply = handler_(req);
    auto delayEnd = std::chrono::steady_clock::now() + reply.delay;
    while (std::chrono::steady_clock::now() < delayEnd) {
        // clientGone() doubles as the sleep, in steps of up to 20 ms, and a client that leaves
        // during the delay ends it.
        if (stop_ || clientGone(fd, 20)) return;
    }
    if (reply.silent) {
        while (!stop_ && !clientGone(fd, 50)) {
        }
        return;
    }
    if (!writeAll(fd, reply.bytes, stop_)) return;
    if (reply.endless) {
        std::string filler(65536, 'x');
        while (!stop_ && writeAll(fd, filler, stop_)) {
        }
        return;
    }
    // Without keepOpen the function returns and the connection closes, which is how a client sees
    // the end of a body sent without a length.
    if (reply.keepOpen) {
        while (!stop_ && !clientGone(fd, 50)) {
        }
    }
}

// extraHeaders goes in right before the blank line, so each header in it must bring its own CRLF,
// as in "X-A: 1\r\n". When it is empty, the CRLF after it ends the header.
std::string httpReply(int status, std::string_view reason, std::string_view contentType, std::string_view body,
                      std::string_view extraHeaders) {
    return fmt::format("HTTP/1.0 {} {}\r\nServer: fake\r\nContent-Type: {}\r\nContent-Length: {}\r\n{}\r\n{}", status,
                       reason, contentType, body.size(), extraHeaders, body);
}

// ---- the imitation Icecast server ----

FakeServer::Handler icecastHandler(IcecastPages pages) {
    // The pages are copied into the handler, so later changes to the caller's struct have no
    // effect.
    return [pages](const FakeRequest& req) {
        const size_t q = req.path.find('?');
        // Without a '?' q is npos, and substr then takes the whole target.
        const std::string path = req.path.substr(0, q);
        const std::string query = q == std::string::npos ? "" : req.path.substr(q + 1);
        auto page = [](int status, const std::string& body, std::string_view type) {
            FakeReply r;
            // An empty body turns into 404 whatever status was passed, which is how a test
            // switches a page off.
            r.bytes = body.empty() ? httpReply(404, "Not Found", "text/html", "<html>404</html>")
                                   : httpReply(status, "X", type, body);
            return r;
        };
        if (path == "/admin/listclients") {
            // The mount is all that follows "mount=" and is not percent-decoded, so the parameter
            // must come first and alone: "mount=/live" gives "/live".
            const std::string mount = query.starts_with("mount=") ? query.substr(6) : "";
            const bool known =
                pages.mounts.empty() || std::find(pages.mounts.begin(), pages.mounts.end(), mount) != pages.mounts.end();
            if (!pages.mounts.empty() && mount.empty()) return page(400, "Missing parameter", "text/plain");
            // With unknownMount left empty, page() answers 404 and unknownMountStatus has no
            // effect.
            if (!known) return page(pages.unknownMountStatus, pages.unknownMount, "text/xml");
            return page(pages.listclientsStatus, pages.listclients, "text/xml");
        }
        if (path == "/admin/stats") {
            const bool listing = query.find("show-listeners=1") != std::string::npos && !pages.statsListing.empty();
            return page(pages.statsStatus, listing ? pages.statsListing : pages.stats, "text/xml");
        }
        if (path == "/status-json.xsl") return page(200, pages.status, "application/json");
        return page(404, "", "text/html");
    };
}

// ---- the imitation SHOUTcast server ----

std::string shoutcastAdminXML(const ShoutcastConfig& cfg, bool withCounts, bool withRows) {
    // textsAsGiven affects the title and the agents only. It lets a test serve XML that is not
    // well-formed, for example with a bare '&' in a title.
    auto text = [&](std::string_view s) { return cfg.textsAsGiven ? std::string(s) : escapeXML(s); };
    std::string x = cfg.version == 2 ? "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
                                     : "<?xml version=\"1.0\" standalone=\"yes\" ?>";
    x += "<SHOUTCASTSERVER>";
    if (withCounts) {
        x += fmt::format(
            "<CURRENTLISTENERS>{}</CURRENTLISTENERS><PEAKLISTENERS>{}</PEAKLISTENERS><MAXLISTENERS>100</MAXLISTENERS>"
            "<UNIQUELISTENERS>{}</UNIQUELISTENERS><AVERAGETIME>75</AVERAGETIME><SERVERGENRE>Test</SERVERGENRE>"
            "<SERVERURL>http://example.invalid</SERVERURL><SERVERTITLE>Imitation</SERVERTITLE>"
            "<SONGTITLE>{}</SONGTITLE><STREAMHITS>9</STREAMHITS><STREAMSTATUS>1</STREAMSTATUS>"
            "<BACKUPSTATUS>0</BACKUPSTATUS><STREAMPATH>/stream</STREAMPATH><STREAMUPTIME>600</STREAMUPTIME>"
            "<BITRATE>{}</BITRATE><CONTENT>audio/mpeg</CONTENT><VERSION>{}</VERSION>",
            cfg.current, cfg.peak, cfg.current, text(cfg.title), cfg.bitrate,
            cfg.version == 2 ? "2.6.1.777 (posix(linux x64))" : "1.9.8");
        if (cfg.version == 1) {
            x += "<WEBDATA><INDEX>1</INDEX><LISTEN>0</LISTEN><ADMIN>1</ADMIN><VIEWXML>1</VIEWXML></WEBDATA>";
        }
    }
    x += "<LISTENERS>";
    if (withRows) {
        // The rows are independent of cfg.current, so a test can let the count and the list
        // disagree.
        for (const auto& r : cfg.rows) {
            x += fmt::format("<LISTENER><HOSTNAME>{}</HOSTNAME><USERAGENT>{}</USERAGENT><CONNECTTIME>{}</CONNECTTIME>",
                             escapeXML(r.hostname), text(r.agent), r.connectTime);
            if (cfg.version == 1) x += "<UNDERRUNS>0</UNDERRUNS><POINTER>0</POINTER>";
            x += fmt::format("<UID>{}</UID>", escapeXML(r.uid));
            if (cfg.version == 2) {
                // Only version 2 reports xff, so a value set in a row is not seen in version 1.
                x += fmt::format("<TYPE>1</TYPE><REFERER></REFERER><XFF>{}</XFF><GRID>{}</GRID><TRIGGERS>0</TRIGGERS>",
                                 escapeXML(r.xff), r.uid);
            }
            x += "</LISTENER>";
        }
    }
    x += "</LISTENERS>";
    if (withCounts && cfg.version == 1) {
        x += "<SONGHISTORY><SONG><PLAYEDAT>1700000000</PLAYEDAT><TITLE>" + text(cfg.title) +
             "</TITLE></SONG></SONGHISTORY>";
    }
    x += "</SHOUTCASTSERVER>";
    return x;
}

namespace {

std::string chunkedBody(std::string_view body) {
    // Two chunks of uneven size, one with an extension, then the last chunk.
    size_t half = body.size() / 2;
    // For "abcdefg" half is 3, so the chunks are "3", "abc" and "4;name=value", "defg", followed
    // by the closing "0".
    return fmt::format("{:x}\r\n{}\r\n{:x};name=value\r\n{}\r\n0\r\n\r\n", half, body.substr(0, half),
                       body.size() - half, body.substr(half));
}

FakeReply shoutcastReply(const ShoutcastConfig& cfg, int status, std::string_view reason, std::string_view type,
                         std::string_view body) {
    FakeReply r;
    r.keepOpen = cfg.keepOpen;
    // ICY applies to successes only and comes before chunked. Errors keep an HTTP status line, so
    // a client still sees the 401 or 404.
    if (cfg.icyStatus && status == 200) {
        r.bytes = fmt::format("ICY 200 OK\ncontent-type:{}\n\n{}", type, body);
        return r;
    }
    if (cfg.chunked) {
        r.bytes = fmt::format("HTTP/1.1 {} {}\r\nContent-Type: {}\r\nTransfer-Encoding: chunked\r\n\r\n{}", status,
                              reason, type, chunkedBody(body));
        return r;
    }
    r.bytes = httpReply(status, reason, type, body);
    return r;
}

}  // namespace

FakeServer::Handler shoutcastHandler(ShoutcastConfig cfg) {
    return [cfg](const FakeRequest& req) -> FakeReply {
        const std::string& p = req.path;
        // The user name is always "admin", and the header must match this string exactly.
        std::string expected = "Basic " + EncodeBase64("admin:" + cfg.password);
        bool authorized = req.header("Authorization") == expected;
        std::string sidQuery = fmt::format("sid={}", cfg.sid);
        auto unauthorized = [&] {
            return shoutcastReply(cfg, 401, "Unauthorized", "text/html",
                                  "<html><head><title>SHOUTcast Administrator</title></head><body>Unauthorized</body></html>");
        };
        auto notFound = [&] { return shoutcastReply(cfg, 404, "Not Found", "text/html", "<html>Not Found</html>"); };

        if (p.starts_with("/admin.cgi")) {
            bool v2Page = p.find(sidQuery) != std::string::npos;
            bool viewxml = p.find("mode=viewxml") != std::string::npos;
            // The checks run in a fixed order, mode, then sid, then password, so a wrong sid gets
            // 400 even with bad credentials.
            if (!viewxml) return notFound();
            if (cfg.version == 2 && !v2Page) return shoutcastReply(cfg, 400, "Bad Request", "text/html", "bad sid");
            if (!authorized) return unauthorized();
            bool page3 = p.find("page=3") != std::string::npos;
            if (page3) return shoutcastReply(cfg, 200, "OK", "text/xml", shoutcastAdminXML(cfg, false, true));
            return shoutcastReply(cfg, 200, "OK", "text/xml", shoutcastAdminXML(cfg, true, !cfg.listenersOnlyOnPage3));
        }
        if (cfg.version == 2 && p.starts_with("/stats")) {
            if (!cfg.publicStats) return notFound();
            if (p.find(sidQuery) == std::string::npos) return shoutcastReply(cfg, 400, "Bad Request", "text/html", "");
            std::string br = cfg.bitrateAsText ? fmt::format("\"{}\"", cfg.bitrate) : fmt::format("{}", cfg.bitrate);
            std::string title;
            for (char c : cfg.title) {
                // Escapes the two characters that would break the JSON string, so A "B" is sent as
                // A \"B\". With textsAsGiven they go out bare.
                if (!cfg.textsAsGiven && (c == '"' || c == '\\')) title += '\\';
                title += c;
            }
            std::string json = fmt::format(
                "{{\"currentlisteners\":{},\"peaklisteners\":{},\"maxlisteners\":100,\"uniquelisteners\":{},"
                "\"averagetime\":75,\"servergenre\":\"Test\",\"serverurl\":\"http://example.invalid\","
                "\"servertitle\":\"Imitation\",\"songtitle\":\"{}\",\"streamhits\":9,\"streamstatus\":1,"
                "\"backupstatus\":0,\"streamlisted\":0,\"streampath\":\"/stream\",\"streamuptime\":600,"
                "\"bitrate\":{},\"samplerate\":\"44100\",\"content\":\"audio/mpeg\",\"version\":\"2.6.1.777\"}}",
                cfg.current, cfg.peak, cfg.current, title, br);
            return shoutcastReply(cfg, 200, "OK", "application/json;charset=utf-8", json);
        }
        if (cfg.version == 1 && p == "/7.html") {
            if (!cfg.publicStats) return notFound();
            // The default configuration gives "2,1,5,100,2,128,Artist - Title". The title comes
            // last and unescaped, so commas in it look like further fields.
            std::string line = !cfg.sevenHtml.empty()
                                   ? cfg.sevenHtml
                                   : fmt::format("{},1,{},100,{},{},{}", cfg.current, cfg.peak, cfg.current,
                                                 cfg.bitrate, cfg.title);
            return shoutcastReply(cfg, 200, "OK", "text/html",
                                  "<HTML><meta http-equiv=\"Pragma\" content=\"no-cache\"></head><body>" + line +
                                      "</body></html>");
        }
        // Also reached by /stats in version 1 and /7.html in version 2.
        return notFound();
    };
}

}  // namespace sonarik::testing
