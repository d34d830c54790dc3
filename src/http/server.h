// Server: the HTTP/1.1 server of the web front, on libmicrohttpd. It listens
// on one address with a pool of event-driven threads (slow or idle clients
// hold no thread), keeps every connection within the limits below, hands each
// request to one handler and sends the Response: a body in one piece, shared
// from a cache, or streamed as a producer on a thread of its own makes it.
// A request with a body runs its handler on a thread of its own, which reads
// the body as it arrives. Shutdown stops it gracefully.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "http/message.h"

namespace sonarik::http {

// Every limit of the server, in one place; tests shorten the times.
struct Limits {
    size_t connections = 1024;
    // From one client address; a benchmark's 50 connections must pass.
    size_t connectionsPerAddress = 64;
    // The request line and the header block together; more is answered 431.
    size_t headBytes = 64 * 1024;
    size_t headerLines = 100;
    // A connection that sends nothing for this long is closed.
    std::chrono::seconds idle{10};
    // A body must arrive within this, plus its length at minBodyRate (bytes
    // per second): an uploaded backup gets time in proportion to its size.
    std::chrono::milliseconds bodyDeadline{10000};
    size_t minBodyRate = 64 * 1024;
    // Threads of the pool; 0: one per core, at least 2.
    size_t threads = 0;
};

// Runs one request; never throws.
using Handler = std::function<void(Response& w, Request& r)>;

class Server {
public:
    explicit Server(Handler handler);
    // Stops the server if it still runs, waiting for what it began.
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Before Bind.
    void SetLimits(const Limits& limits);

    // Binds "host:port" and starts accepting connections (an empty host means
    // every interface; port 0 picks a free one); requests are answered once
    // Serve runs.
    Status Bind(const std::string& addr);
    // After Bind: the bound port, and the host as given ("0.0.0.0" for none).
    int Port() const;
    const std::string& Host() const;
    // The threads that carry the connections.
    size_t Threads() const;

    // Answers requests until Shutdown; an error when Bind did not succeed.
    Status Serve();

    // Stops accepting connections, waits at most limit for the requests in
    // progress, then closes every connection. True when everything ended in
    // time. Safe from any thread, also before Serve has started.
    bool Shutdown(std::chrono::milliseconds limit);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace sonarik::http
