// What the web server asks of the OS about the network: the address it is
// to listen on, resolved into the OS's own form, and the names and addresses
// by which other machines may reach this one (the Host check of requests).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace sonarik {

// A socket address as the OS lays it out (a sockaddr of its family).
struct SocketAddress {
    std::vector<unsigned char> bytes;
    bool ipv6 = false;
};

// host (a name or an address; empty means every IPv4 interface) and port as
// an address to listen on; the first the resolver gives.
Result<SocketAddress> ResolveListenAddress(const std::string& host, int port);

// The addresses of this machine's network interfaces, as text ("192.168.1.5",
// "fe80::1"), without a zone or a prefix length.
std::vector<std::string> InterfaceAddresses();

// The address of a socket address the OS gave (a sockaddr), as text; "" for
// a family other than IPv4 and IPv6.
std::string AddressText(const void* sockaddr);

// Closes a socket the caller was handed (the listening socket after a quiesce).
void CloseSocket(std::intptr_t socket);

// This machine's host name and, when the resolver knows it, its full name
// with the domain; lower-case.
std::vector<std::string> MachineNames();

}  // namespace sonarik
