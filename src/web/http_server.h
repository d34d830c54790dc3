// HttpServer: the web front on its HTTP server. It hands every request to
// Server::ServeHTTP and tells the front how it listens: on loopback alone,
// where only this machine's names may appear as Host, or on other addresses,
// where the Host must still name this machine.
#pragma once

#include <chrono>
#include <string>

#include "base/error.h"
#include "http/server.h"
#include "web/server.h"

namespace sonarik::web {

class HttpServer {
public:
    // front must outlive the server.
    explicit HttpServer(Server& front);

    // Before Bind.
    void SetLimits(const http::Limits& limits) { http_.SetLimits(limits); }
    // Binds "host:port" (an empty host means every interface; port 0 picks a free one).
    Status Bind(const std::string& addr);
    int Port() const { return http_.Port(); }
    // After Bind: the address served as a URL, with the bound port.
    std::string URL() const;
    size_t Threads() const { return http_.Threads(); }
    // Serves until Shutdown.
    Status Serve() { return http_.Serve(); }
    // Stops accepting and waits at most limit for the requests in progress;
    // true when everything ended in time.
    bool Shutdown(std::chrono::milliseconds limit) { return http_.Shutdown(limit); }

private:
    Server& front_;
    http::Server http_;
};

}  // namespace sonarik::web
