// The HTTP binding over cpp-httplib: every method of every path goes to one
// handler that turns the library's request into the web front's Request
// (bodies are read only when a handler asks), calls ServeHTTP and copies the
// Response back (streamed bodies as chunks). The library accepts connections
// and parses requests; the connections themselves are held by Connections
// (header limits, deadlines, a pool that slow clients cannot occupy), whose
// workers hand each complete request to the library's request processing.
// A GET of a kept live page is answered by the connections' reader without
// the library (http_at_once.h), byte for byte as the library would.
#include "web/http_server.h"

#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>

#include "web/connections.h"
#include "web/http_at_once.h"
#include "web/piped_body.h"
#include "web/router.h"

namespace sonarik::web {

namespace {

// The library's view of a connection held by Connections.
class ConnectionStream : public httplib::Stream {
public:
    explicit ConnectionStream(Connection& c) : c_(c) {}
    bool is_readable() const override { return c_.Readable(); }
    bool is_writable() const override { return c_.Writable(); }
    ssize_t read(char* ptr, size_t size) override { return c_.Read(ptr, size); }
    ssize_t write(const char* ptr, size_t size) override { return c_.Write(ptr, size); }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = c_.Peer().first;
        port = c_.Peer().second;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        std::tie(ip, port) = c_.Local();
    }
    socket_t socket() const override { return static_cast<socket_t>(c_.Socket()); }

private:
    Connection& c_;
};

// Runs the accept loop's hand-over at once: it only passes the socket on.
class HandOver : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
};

// The library's server with its connection handling replaced: an accepted
// socket goes to Connections, and each complete request comes back through
// serveOne to the library's request processing.
class LibraryServer : public httplib::Server {
public:
    LibraryServer() {
        new_task_queue = [] { return new HandOver; };
    }
    Connections* connections = nullptr;

    bool serveOne(Connection& c, bool closeAfter) {
        ConnectionStream stream(c);
        bool closed = false;
        const bool ok = process_request(stream, closeAfter, closed, nullptr);
        return ok && !closed && !closeAfter;
    }

private:
    bool process_and_close_socket(socket_t sock) override {
        if (connections) {
            connections->Adopt(static_cast<SocketHandle>(sock));
        } else {
            CloseSocket(static_cast<SocketHandle>(sock));
        }
        return true;
    }
};

}  // namespace

struct HttpServer::Impl {
    explicit Impl(Server& f) : front(f) {}

    void handle(const httplib::Request& hreq, httplib::Response& hres, const httplib::ContentReader* reader);
    // The answer of a kept page, on the connections' reader thread.
    std::optional<ReadyAnswer> answerAtOnce(std::string_view request, Connection& c);

    Server& front;
    LibraryServer http;
    FrontLimits limits;
    std::string keepAlive;  // the value of the answers' Keep-Alive header
    int port = 0;
    bool bound = false;

    std::mutex mu;
    std::condition_variable cv;
    bool serving = false;
    bool finished = false;
    bool stopping = false;
};

void HttpServer::Impl::handle(const httplib::Request& hreq, httplib::Response& hres,
                              const httplib::ContentReader* reader) {
    Request r;
    r.method = hreq.method;
    r.path = hreq.path;
    if (size_t q = hreq.target.find('?'); q != std::string::npos) r.rawQuery = hreq.target.substr(q + 1);
    r.query = ParseQuery(r.rawQuery);
    for (const auto& [k, v] : hreq.headers) r.headers.emplace(k, v);
    r.remoteAddr = hreq.remote_addr;

    bool consumed = false;
    if (reader && hreq.is_multipart_form_data()) {
        r.readMultipart = [&](const std::function<bool(const FormPart&)>& onPart, const BodyReceiver& onData) {
            if (consumed) return false;
            consumed = true;
            return (*reader)(
                [&](const httplib::MultipartFormData& f) {
                    return onPart(FormPart{f.name, f.filename, f.content_type});
                },
                [&](const char* data, size_t n) { return onData(std::string_view(data, n)); });
        };
    } else if (reader) {
        r.readBody = [&](const BodyReceiver& onData) {
            if (consumed) return false;
            consumed = true;
            return (*reader)([&](const char* data, size_t n) { return onData(std::string_view(data, n)); });
        };
    } else if (!hreq.body.empty()) {
        r.readBody = [&](const BodyReceiver& onData) { return onData(hreq.body); };
    }

    Response w;
    front.ServeHTTP(w, r);

    // An unread body would be taken for the next request on the connection.
    if (reader && !consumed) {
        if (hreq.is_multipart_form_data()) {
            (*reader)([](const httplib::MultipartFormData&) { return true; }, [](const char*, size_t) { return true; });
        } else {
            (*reader)([](const char*, size_t) { return true; });
        }
    }

    hres.status = w.status;
    std::string contentType = w.Header("Content-Type");
    // The library sets the type of a streamed body itself; copied as well, it would go out twice.
    if (w.stream) w.headers.erase("Content-Type");
    for (const auto& [k, v] : w.headers) hres.set_header(k, v);
    if (w.stream) {
        hres.set_chunked_content_provider(
            contentType.empty() ? "application/octet-stream" : contentType,
            [producer = std::move(w.stream)](size_t, httplib::DataSink& sink) {
                SendPiped(producer, [&](std::string_view piece) { return sink.write(piece.data(), piece.size()); });
                sink.done();
                return true;
            });
    } else {
        hres.body = std::move(w.body);
    }
}

std::optional<ReadyAnswer> HttpServer::Impl::answerAtOnce(std::string_view request, Connection& c) {
    std::optional<Request> r = ReadPlainGet(request);
    if (!r) return std::nullopt;
    r->remoteAddr = c.Peer().first;
    std::optional<Server::KeptAnswer> kept = front.ServeKept(*r);
    if (!kept) return std::nullopt;
    std::optional<std::string> head = PlainAnswerHead(kept->head, kept->body->size(), keepAlive);
    if (!head) return std::nullopt;
    return ReadyAnswer{std::move(*head), std::move(kept->body)};
}

HttpServer::HttpServer(Server& front) : impl_(std::make_unique<Impl>(front)) {
    httplib::Server& s = impl_->http;
    // The library's default also sets SO_REUSEPORT, which lets a second copy
    // of the program bind the same port and take half of the connections.
    // Only SO_REUSEADDR: a restart may re-bind at once, a second copy fails.
    s.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof(yes));
    });
    // Headers and body go out in separate writes; without this, Nagle's
    // algorithm and the client's delayed ACK add 40 ms to every answer.
    s.set_tcp_nodelay(true);
    // What the answers announce; Connections enforces the same.
    const auto keepAliveSeconds = std::chrono::duration_cast<std::chrono::seconds>(impl_->limits.keepAlive).count();
    s.set_keep_alive_timeout(keepAliveSeconds);
    s.set_keep_alive_max_count(impl_->limits.keepAliveRequests);
    impl_->keepAlive = fmt::format("timeout={}, max={}", keepAliveSeconds, impl_->limits.keepAliveRequests);
    Impl* impl = impl_.get();
    auto plain = [impl](const httplib::Request& req, httplib::Response& res) { impl->handle(req, res, nullptr); };
    auto withBody = [impl](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& rd) {
        impl->handle(req, res, &rd);
    };
    // Every handler runs for any method: the routes, not the methods, decide.
    s.Get(".*", plain);
    s.Options(".*", plain);
    s.Post(".*", plain);
    s.Put(".*", plain);
    s.Patch(".*", plain);
    s.Delete(".*", plain);
    s.Post(".*", withBody);
    s.Put(".*", withBody);
    s.Patch(".*", withBody);
    s.Delete(".*", withBody);
}

HttpServer::~HttpServer() { Shutdown(std::chrono::seconds(3)); }

Status HttpServer::Bind(const std::string& addr) {
    size_t colon = addr.rfind(':');
    if (colon == std::string::npos) return Fail("listen tcp {}: missing port in address", addr);
    std::string host = addr.substr(0, colon);
    const std::string portText = addr.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.empty()) host = "0.0.0.0";
    int port = 0;
    if (portText.empty() || portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos ||
        (port = std::stoi(portText)) > 65535)
        return Fail("listen tcp {}: invalid port {}", addr, portText);

    errno = 0;
    if (port == 0) {
        int got = impl_->http.bind_to_any_port(host);
        if (got < 0) return Fail("listen tcp {}: {}", addr, errno ? std::strerror(errno) : "cannot bind");
        impl_->port = got;
    } else {
        if (!impl_->http.bind_to_port(host, port))
            return Fail("listen tcp {}: {}", addr, errno ? std::strerror(errno) : "cannot bind");
        impl_->port = port;
    }
    impl_->bound = true;
    impl_->front.SetLoopbackOnly(LoopbackHost(host));
    return Ok();
}

int HttpServer::Port() const { return impl_->port; }

Status HttpServer::Serve() {
    if (!impl_->bound) return Fail("http: serve before bind");
    {
        std::lock_guard lock(impl_->mu);
        if (impl_->stopping) return Ok();
        impl_->serving = true;
    }
    Impl* impl = impl_.get();
    Connections connections(
        impl->limits, [impl](Connection& c, bool closeAfter) { return impl->http.serveOne(c, closeAfter); },
        [impl](std::string_view request, Connection& c) { return impl->answerAtOnce(request, c); });
    impl->http.connections = &connections;
    bool ok = impl->http.listen_after_bind();
    connections.Stop();
    impl->http.connections = nullptr;
    std::lock_guard lock(impl->mu);
    impl->finished = true;
    impl->cv.notify_all();
    if (!ok && !impl->stopping) return Fail("http: accept failed");
    return Ok();
}

void HttpServer::SetLimits(const FrontLimits& limits) { impl_->limits = limits; }

bool HttpServer::Shutdown(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(impl_->mu);
    impl_->stopping = true;
    if (!impl_->serving) return true;
    // stop() only acts once the accept loop runs; repeat it until the loop has ended.
    while (!impl_->finished) {
        lock.unlock();
        impl_->http.stop();
        lock.lock();
        if (impl_->cv.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() +
                                                               std::chrono::milliseconds(20)),
                                 [&] { return impl_->finished; }))
            break;
        if (std::chrono::steady_clock::now() >= deadline) return false;
    }
    return true;
}

}  // namespace sonarik::web
