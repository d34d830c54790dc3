// The socket-address half of the network facts, the same on POSIX and on
// Windows (getaddrinfo and inet_ntop exist on both under these names; Winsock
// must be started first).
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include "platform/network.h"

namespace sonarik {

namespace {

bool socketsReady() {
#ifdef _WIN32
    static const bool ready = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
#else
    return true;
#endif
}

}  // namespace

Result<SocketAddress> ResolveListenAddress(const std::string& host, int port) {
    if (!socketsReady()) return Fail("sockets are not available");
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int rc = getaddrinfo(host.empty() ? "0.0.0.0" : host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) return Fail("{}", gai_strerror(rc));
    SocketAddress out;
    const auto* bytes = reinterpret_cast<const unsigned char*>(found->ai_addr);
    out.bytes.assign(bytes, bytes + found->ai_addrlen);
    out.ipv6 = found->ai_family == AF_INET6;
    freeaddrinfo(found);
    return out;
}

std::string AddressText(const void* sockaddr) {
    const auto* sa = static_cast<const struct sockaddr*>(sockaddr);
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw = nullptr;
    if (sa->sa_family == AF_INET)
        raw = &static_cast<const sockaddr_in*>(sockaddr)->sin_addr;
    else if (sa->sa_family == AF_INET6)
        raw = &static_cast<const sockaddr_in6*>(sockaddr)->sin6_addr;
    if (!raw || !inet_ntop(sa->sa_family, raw, text, sizeof text)) return "";
    return text;
}

}  // namespace sonarik
