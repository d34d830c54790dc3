// The HTTP binding over cpp-httplib: every method of every path goes to one
// handler that turns the library's request into the web front's Request
// (bodies are read only when a handler asks), calls ServeHTTP and copies the
// Response back (streamed bodies as chunks). A short keep-alive timeout lets
// the graceful stop finish while browsers hold idle connections.
#include "web/http_server.h"

#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <httplib.h>

namespace sonarik::web {

namespace {

constexpr time_t kKeepAliveSeconds = 2;
constexpr size_t kKeepAliveRequests = 100;

}  // namespace

struct HttpServer::Impl {
    explicit Impl(Server& f) : front(f) {}

    void handle(const httplib::Request& hreq, httplib::Response& hres, const httplib::ContentReader* reader);

    Server& front;
    httplib::Server http;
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
    const std::string contentType = w.Header("Content-Type");
    for (const auto& [k, v] : w.headers) hres.set_header(k, v);
    if (w.stream) {
        hres.set_chunked_content_provider(
            contentType.empty() ? "application/octet-stream" : contentType,
            [producer = std::move(w.stream)](size_t, httplib::DataSink& sink) {
                producer([&](std::string_view piece) { return sink.write(piece.data(), piece.size()); });
                sink.done();
                return true;
            });
    } else {
        hres.body = std::move(w.body);
    }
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
    s.set_keep_alive_timeout(kKeepAliveSeconds);
    s.set_keep_alive_max_count(kKeepAliveRequests);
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
    bool ok = impl_->http.listen_after_bind();
    std::lock_guard lock(impl_->mu);
    impl_->finished = true;
    impl_->cv.notify_all();
    if (!ok && !impl_->stopping) return Fail("http: accept failed");
    return Ok();
}

Status HttpServer::ListenAndServe(const std::string& addr) {
    TRY(Bind(addr));
    return Serve();
}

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
