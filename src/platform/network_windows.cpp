// The network facts on Windows: getaddrinfo for the listening address,
// GetAdaptersAddresses for the interfaces, the DNS host and domain names of
// the computer for its names.
#include "platform/network.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include <algorithm>
#include <cctype>

namespace sonarik {

namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Winsock is started once, before the first call that needs it.
bool winsockReady() {
    static const bool ready = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

std::string computerName(COMPUTER_NAME_FORMAT format) {
    char name[256] = {};
    DWORD size = sizeof name;
    if (!GetComputerNameExA(format, name, &size)) return "";
    return lower(std::string(name, size));
}

}  // namespace

Result<SocketAddress> ResolveListenAddress(const std::string& host, int port) {
    if (!winsockReady()) return Fail("winsock did not start");
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int rc = getaddrinfo(host.empty() ? "0.0.0.0" : host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) return Fail("cannot resolve (error {})", rc);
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
    if (sa->sa_family == AF_INET) raw = &static_cast<const sockaddr_in*>(sockaddr)->sin_addr;
    else if (sa->sa_family == AF_INET6) raw = &static_cast<const sockaddr_in6*>(sockaddr)->sin6_addr;
    if (!raw || !inet_ntop(sa->sa_family, raw, text, sizeof text)) return "";
    return text;
}

void CloseSocket(std::intptr_t socket) { closesocket(static_cast<SOCKET>(socket)); }

std::vector<std::string> InterfaceAddresses() {
    std::vector<std::string> out;
    if (!winsockReady()) return out;
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buf(size);
    ULONG rc = GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST, nullptr,
                                    reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
    if (rc == ERROR_BUFFER_OVERFLOW) {
        buf.resize(size);
        rc = GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST, nullptr,
                                  reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
    }
    if (rc != NO_ERROR) return out;
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a; a = a->Next) {
        for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
            if (std::string text = AddressText(u->Address.lpSockaddr); !text.empty()) out.push_back(std::move(text));
        }
    }
    return out;
}

std::vector<std::string> MachineNames() {
    std::vector<std::string> out;
    if (std::string host = computerName(ComputerNameDnsHostname); !host.empty()) out.push_back(host);
    if (std::string full = computerName(ComputerNameDnsFullyQualified); !full.empty()) out.push_back(full);
    return out;
}

}  // namespace sonarik
