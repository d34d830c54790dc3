// HttpServer: the HTTP/1.1 server that carries the web front. It listens on
// one address, holds its connections within limits (Connections), runs each
// complete request on a pooled thread, hands it to Server::ServeHTTP and
// sends the answer; Shutdown stops it gracefully.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/error.h"
#include "web/connections.h"
#include "web/server.h"

namespace sonarik::web {

class HttpServer {
public:
    // front must outlive the server.
    explicit HttpServer(Server& front);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // The limits of requests and connections; the defaults suit the program,
    // tests shorten the times. Before Serve.
    void SetLimits(const FrontLimits& limits);

    // Binds "host:port" (an empty host means every interface; port 0 picks a free one).
    Status Bind(const std::string& addr);
    // The bound port, after Bind.
    int Port() const;
    // Serves until Shutdown; an error when serving could not start.
    Status Serve();

    // Stops accepting connections and waits at most limit for the requests in
    // progress. True when everything ended in time. Safe from any thread, also
    // before Serve has started.
    bool Shutdown(std::chrono::milliseconds limit);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace sonarik::web
