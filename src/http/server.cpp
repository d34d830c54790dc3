// The server on libmicrohttpd: the daemon with its epoll thread pool and
// limits, the callbacks through which each request becomes an Exchange and
// its answer goes out, and the graceful stop (quiesce, wait, stop).
#include "http/server.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <thread>

#include "http/exchange.h"
#include "platform/network.h"
#include "platform/process.h"

namespace sonarik::http {

namespace {

using Holder = std::shared_ptr<Exchange>;

Exchange& exchangeOf(void** cls) { return **static_cast<Holder*>(*cls); }

// The raw request target, before the library decodes it: the Exchange begins here.
void* begin(void* cls, const char* uri, MHD_Connection* conn) {
    auto& server = *static_cast<Server::Impl*>(cls);
    server.Begin();
    auto* holder = new Holder(std::make_shared<Exchange>(server, conn, uri ? uri : ""));
    (*holder)->self = *holder;
    return holder;
}

void completed(void* cls, MHD_Connection*, void** exchange, MHD_RequestTerminationCode) {
    if (!*exchange) return;
    auto* holder = static_cast<Holder*>(*exchange);
    (*holder)->Gone();
    delete holder;
    *exchange = nullptr;
    static_cast<Server::Impl*>(cls)->End();
}

// Called for the head, for each piece of the body, and once more at its end
// (upload_size 0); again after each resume until an answer is queued. An
// answer queued with the head would make the library close the connection
// after it: only refusals go out then, the rest at the end of the request.
MHD_Result answer(void*, MHD_Connection*, const char*, const char* method, const char*, const char* upload,
                  size_t* upload_size, void** cls) {
    if (!*cls) return MHD_NO;
    Exchange& x = exchangeOf(cls);
    if (!x.headRead) {
        x.server.WaitOpen();
        x.ReadHead(method);
        // Stopped before it ever served.
        if (!x.server.open) return x.SendError(MHD_HTTP_SERVICE_UNAVAILABLE, "shutting down");
        if (x.RefuseHead()) return MHD_YES;
        if (x.HasBody()) x.StartHandler();
        return MHD_YES;
    }
    if (*upload_size > 0) {
        // Within a body the library takes no answer: a body past its deadline,
        // or one the handler no longer reads and that goes on for too long,
        // ends the connection.
        if (x.PastDeadline() || x.DroppedTooMuch()) {
            x.CutOff();
            return MHD_NO;
        }
        if (x.TakeBody(upload, *upload_size)) *upload_size = 0;
        return MHD_YES;
    }
    if (!x.threaded) {
        x.server.handler(x.response, x.request);
        return x.Send();
    }
    if (!x.BodyEnded()) return MHD_YES;
    return x.Send();
}

// The library's own words on what went wrong. Only those of the start are
// kept (why a bind failed); the rest are about single clients, and a client
// that misbehaves must not fill the log.
void libraryMessage(void* cls, const char* format, va_list args) {
    auto& server = *static_cast<Server::Impl*>(cls);
    if (!server.starting) return;
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    server.startError = text;
    while (!server.startError.empty() && (server.startError.back() == '\n' || server.startError.back() == '.'))
        server.startError.pop_back();
}

}  // namespace

void Server::Impl::WaitOpen() {
    if (open) return;
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return open || stopping; });
}

void Server::Impl::Spawn(std::function<void()> fn) {
    {
        std::lock_guard lock(mu);
        ++helpers;
    }
    std::thread([this, fn = std::move(fn)]() mutable {
        fn();
        fn = nullptr;  // what it holds goes before the server may
        std::lock_guard lock(mu);
        --helpers;
        cv.notify_all();
    }).detach();
}

void Server::Impl::Begin() { inFlight.fetch_add(1); }

void Server::Impl::End() {
    if (inFlight.fetch_sub(1) != 1) return;
    std::lock_guard lock(mu);
    cv.notify_all();
}

Server::Server(Handler handler) : impl_(std::make_unique<Impl>(std::move(handler))) {}

Server::~Server() {
    Shutdown(std::chrono::seconds(3));
    Impl& s = *impl_;
    if (s.daemon) MHD_stop_daemon(s.daemon);
    if (s.listening != MHD_INVALID_SOCKET) CloseSocket(static_cast<std::intptr_t>(s.listening));
    // A producer or handler still running holds its exchange; the connection
    // has gone, so its waits have ended.
    std::unique_lock lock(s.mu);
    s.cv.wait(lock, [&] { return s.helpers == 0; });
}

void Server::SetLimits(const Limits& limits) { impl_->limits = limits; }

Status Server::Bind(const std::string& addr) {
    Impl& s = *impl_;
    const size_t colon = addr.rfind(':');
    if (colon == std::string::npos) return Fail("listen tcp {}: missing port in address", addr);
    std::string host = addr.substr(0, colon);
    const std::string portText = addr.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.empty()) host = "0.0.0.0";
    int port = 0;
    if (portText.empty() || portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos ||
        (port = std::stoi(portText)) > 65535)
        return Fail("listen tcp {}: invalid port {}", addr, portText);
    auto where = ResolveListenAddress(host, port);
    if (!where) return Fail("listen tcp {}: {}", addr, where.error().message());

    const Limits& l = s.limits;
    // Every connection is a socket; the store and the log want files beside them.
    AllowOpenFiles(l.connections + 1024);
    s.threads = l.threads ? l.threads : std::max<size_t>(2, std::thread::hardware_concurrency());
    // A pool of threads each waiting on its connections with the system's best
    // means: epoll on Linux (MHD_USE_EPOLL_INTERNAL_THREAD), poll or select
    // where there is no epoll (Windows).
    unsigned flags = MHD_USE_AUTO_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG;
    if (where->ipv6) flags |= MHD_USE_IPv6;
    // The head is read into the connection's memory: room for the largest
    // head allowed and the answer's header block beside it. A head past it is
    // answered 431 by the library; one within it but past headBytes, here.
    const size_t memory = l.headBytes + 32 * 1024;
    s.starting = true;
    s.startError.clear();
    s.daemon = MHD_start_daemon(
        flags, 0, nullptr, nullptr, answer, &s,
        MHD_OPTION_SOCK_ADDR, reinterpret_cast<const sockaddr*>(where->bytes.data()),
        MHD_OPTION_THREAD_POOL_SIZE, static_cast<unsigned>(s.threads),
        MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(l.connections),
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, static_cast<unsigned>(l.connectionsPerAddress),
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, memory,
        MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(l.idle.count()),
        MHD_OPTION_URI_LOG_CALLBACK, begin, &s,
        MHD_OPTION_NOTIFY_COMPLETED, completed, &s,
        MHD_OPTION_EXTERNAL_LOGGER, libraryMessage, &s,
        MHD_OPTION_END);
    s.starting = false;
    if (!s.daemon) return Fail("listen tcp {}: {}", addr, s.startError.empty() ? "cannot listen" : s.startError);
    const MHD_DaemonInfo* info = MHD_get_daemon_info(s.daemon, MHD_DAEMON_INFO_BIND_PORT);
    std::lock_guard lock(s.mu);
    s.port = info ? info->port : port;
    s.host = host;
    s.bound = true;
    return Ok();
}

int Server::Port() const { return impl_->port; }
const std::string& Server::Host() const { return impl_->host; }
size_t Server::Threads() const { return impl_->threads; }

Status Server::Serve() {
    Impl& s = *impl_;
    std::unique_lock lock(s.mu);
    // A Shutdown may have come first, and already stopped the daemon.
    if (!s.bound) return Fail("serve before bind");
    if (!s.stopping) s.open = true;
    s.cv.notify_all();
    s.cv.wait(lock, [&] { return s.done; });
    return Ok();
}

bool Server::Shutdown(std::chrono::milliseconds limit) {
    Impl& s = *impl_;
    std::unique_lock lock(s.mu);
    if (s.done) return !s.daemon;
    s.stopping = true;
    s.cv.notify_all();
    bool inTime = true;
    if (s.daemon) {
        if (s.listening == MHD_INVALID_SOCKET) s.listening = MHD_quiesce_daemon(s.daemon);
        inTime = s.cv.wait_for(lock, limit, [&] { return s.inFlight == 0; });
        if (inTime) {
            MHD_Daemon* d = s.daemon;
            s.daemon = nullptr;
            lock.unlock();
            MHD_stop_daemon(d);
            lock.lock();
            if (s.listening != MHD_INVALID_SOCKET) CloseSocket(static_cast<std::intptr_t>(s.listening));
            s.listening = MHD_INVALID_SOCKET;
        }
    }
    s.done = true;
    s.cv.notify_all();
    return inTime;
}

}  // namespace sonarik::http
