// The network facts on POSIX: getaddrinfo for the listening address,
// getifaddrs for the interfaces, gethostname and the resolver's canonical
// name for the machine's names.
#include "platform/network.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace sonarik {

namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

}  // namespace

Result<SocketAddress> ResolveListenAddress(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int rc = ::getaddrinfo(host.empty() ? "0.0.0.0" : host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) return Fail("{}", ::gai_strerror(rc));
    SocketAddress out;
    const auto* bytes = reinterpret_cast<const unsigned char*>(found->ai_addr);
    out.bytes.assign(bytes, bytes + found->ai_addrlen);
    out.ipv6 = found->ai_family == AF_INET6;
    ::freeaddrinfo(found);
    return out;
}

std::string AddressText(const void* sockaddr) {
    const auto* sa = static_cast<const struct sockaddr*>(sockaddr);
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw = nullptr;
    if (sa->sa_family == AF_INET) raw = &static_cast<const sockaddr_in*>(sockaddr)->sin_addr;
    else if (sa->sa_family == AF_INET6) raw = &static_cast<const sockaddr_in6*>(sockaddr)->sin6_addr;
    if (!raw || !::inet_ntop(sa->sa_family, raw, text, sizeof text)) return "";
    return text;
}

void CloseSocket(std::intptr_t socket) { ::close(static_cast<int>(socket)); }

std::vector<std::string> InterfaceAddresses() {
    std::vector<std::string> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr) continue;
        if (std::string text = AddressText(i->ifa_addr); !text.empty()) out.push_back(std::move(text));
    }
    ::freeifaddrs(list);
    return out;
}

std::vector<std::string> MachineNames() {
    std::vector<std::string> out;
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return out;
    out.push_back(lower(name));
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &found) == 0) {
        if (found->ai_canonname && found->ai_canonname[0]) out.push_back(lower(found->ai_canonname));
        ::freeaddrinfo(found);
    }
    return out;
}

}  // namespace sonarik
