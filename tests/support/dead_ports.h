// Two kinds of dead server on 127.0.0.1 for the tests of what waits on one:
// a port that completes the TCP handshake (the kernel does, from the listen
// backlog) and then never answers, and a port that refuses connections.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace sonarik::testing {

// A listening socket on a free port of 127.0.0.1 (closed by the caller).
inline int listenOnFreePort(int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

// Accepts connections (in the backlog) and never reads or answers.
class SilentPort {
public:
    SilentPort() : fd_(listenOnFreePort(port_)) {}
    ~SilentPort() { ::close(fd_); }
    SilentPort(const SilentPort&) = delete;
    SilentPort& operator=(const SilentPort&) = delete;
    std::string url(const std::string& rest = "/hook") const {
        return "http://127.0.0.1:" + std::to_string(port_) + rest;
    }

private:
    int port_ = 0;
    int fd_;
};

// A port that was free a moment ago and now refuses.
inline std::string refusedURL(const std::string& rest = "/hook") {
    int port = 0;
    ::close(listenOnFreePort(port));
    return "http://127.0.0.1:" + std::to_string(port) + rest;
}

}  // namespace sonarik::testing
